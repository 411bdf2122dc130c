// The column addresses of one flat archetype, held by a loop over its rows: an append or a
// reservation of rows may move every live column (store::Archetype::columnMoves counts them),
// so the addresses come only from a `HeldRows`, as `HeldColumn`s, and hold while it does.
//
//   HeldRows held(arch);                                        // arch of the flat layout
//   const HeldColumn<store::SystemCells> live = held.Column(&arch.systemAt(0));
//   if (held.Holds()) live[row].turn = turn;                    // else take it again
//
// A held column checks at every access, in debug builds, that its archetype's columns have not
// moved since it was handed out. Runs on the task of the partition that owns the archetype.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/engine/store/archetype.h"

namespace ot::runtime {

template <class T>
class HeldColumn;

class HeldRows {
 public:
  HeldRows() = default;
  // Holds `a`'s columns as they are now.
  explicit HeldRows(store::Archetype& a) : arch_(&a), moves_(a.columnMoves), rows_(a.TotalCount) {}

  // Whether the archetype's columns are where they were when taken.
  [[gnu::always_inline]] bool Holds() const { return arch_ != nullptr && arch_->columnMoves == moves_; }
  store::Archetype* Arch() const { return arch_; }
  int64_t Rows() const { return rows_; }  // the archetype's rows when taken

  // The column whose row 0 is at `base`, one of the archetype's columns or of its snapshot's,
  // taken while the rows hold.
  template <class T>
  HeldColumn<T> Column(T* base) const {
    assert(Holds());  // an address taken from columns that have moved since
    return HeldColumn<T>(base, *this);
  }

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

}  // namespace ot::runtime
