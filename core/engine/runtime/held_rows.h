// The column addresses of one flat archetype, held by a loop over its rows: an append or a
// reservation of rows may move every live column (store::Archetype::columnMoves counts them),
// so the addresses come only from a `HeldRows`, as `HeldColumn`s, and hold while it does.
//
//   HeldRows held(arch);                                        // arch of the flat layout
//   const HeldColumn<store::SystemCells> live = held.Column(&arch.systemAt(0));
//   if (held.Holds()) live[row].turn = turn;                    // else take it again
//
// A held column checks at every access, in debug builds, that its archetype's columns have not
// moved since it was handed out. `HeldCells` is the same for a column of cells read as bytes,
// a row's cell `stride` bytes past the one before (a system cell inside a row's record), as a
// loop that fetches cells ahead holds them. Runs on the task of the partition that owns the
// archetype.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/engine/store/archetype.h"

namespace ot::runtime {

template <class T>
class HeldColumn;
class HeldCells;

class HeldRows {
 public:
  HeldRows() = default;
  // Holds `a`'s columns as they are now.
  explicit HeldRows(store::Archetype& a) : arch_(&a), moves_(a.columnMoves), rows_(a.TotalCount) {}

  // Whether the archetype's columns are where they were when taken.
  [[gnu::always_inline]] bool Holds() const { return arch_ != nullptr && arch_->columnMoves == moves_; }
  // The same for rows taken from an archetype, without asking whether they were: for a loop
  // that checks at every entry.
  [[gnu::always_inline]] bool TakenHold() const {
    assert(arch_ != nullptr);
    return arch_->columnMoves == moves_;
  }
  store::Archetype* Arch() const { return arch_; }
  int64_t Rows() const { return rows_; }  // the archetype's rows when taken

  // The column whose row 0 is at `base`, one of the archetype's columns or of its snapshot's,
  // taken while the rows hold.
  template <class T>
  HeldColumn<T> Column(T* base) const {
    assert(Holds());  // an address taken from columns that have moved since
    return HeldColumn<T>(base, *this);
  }
  // The cells whose row 0 is at `base`, `stride` bytes apart, taken while the rows hold.
  HeldCells Cells(const void* base, size_t stride) const;

 private:
  store::Archetype* arch_ = nullptr;
  uint64_t moves_ = 0;
  int64_t rows_ = 0;
};

// A column address handed out by a HeldRows; empty (false) until then.
template <class T>
class HeldColumn {
 public:
  HeldColumn() = default;

  [[gnu::always_inline]] T& operator[](int64_t row) const {
    assert(base_ != nullptr);
#ifndef NDEBUG
    // Read or written after an append or a reservation moved the columns it points into.
    assert(arch_->columnMoves == moves_);
#endif
    return base_[row];
  }
  explicit operator bool() const { return base_ != nullptr; }

 private:
  friend class HeldRows;
  HeldColumn(T* base, const HeldRows& rows)
      : base_(base)
#ifndef NDEBUG
        ,
        arch_(rows.Arch()),
        moves_(rows.Arch()->columnMoves)
#endif
  {
    (void)rows;
  }

  T* base_ = nullptr;
#ifndef NDEBUG
  const store::Archetype* arch_ = nullptr;
  uint64_t moves_ = 0;
#endif
};

// Cells handed out by a HeldRows, `stride` bytes apart; empty until then.
class HeldCells {
 public:
  HeldCells() = default;

  [[gnu::always_inline]] const char* At(int64_t row) const {
#ifndef NDEBUG
    // Read after an append or a reservation moved the columns it points into.
    assert(arch_ != nullptr && arch_->columnMoves == moves_);
#endif
    return base_ + static_cast<size_t>(row) * stride_;
  }
  size_t Stride() const { return stride_; }
  // Row 0's cell as a T, for a loop that reads the column itself.
  template <class T>
  const T* First() const {
    return reinterpret_cast<const T*>(At(0));
  }

 private:
  friend class HeldRows;
  HeldCells(const char* base, size_t stride, const HeldRows& rows)
      : base_(base),
        stride_(stride)
#ifndef NDEBUG
        ,
        arch_(rows.Arch()),
        moves_(rows.Arch()->columnMoves)
#endif
  {
    (void)rows;
  }

  const char* base_ = nullptr;
  size_t stride_ = 0;
#ifndef NDEBUG
  const store::Archetype* arch_ = nullptr;
  uint64_t moves_ = 0;
#endif
};

inline HeldCells HeldRows::Cells(const void* base, size_t stride) const {
  assert(Holds());  // an address taken from columns that have moved since
  return HeldCells(static_cast<const char*>(base), stride, *this);
}

}  // namespace ot::runtime
