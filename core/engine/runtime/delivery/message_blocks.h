// Messages of a partition kept in blocks: `MessageArena`, whole messages whose storage never
// moves; `InFlightMessages`, the messages without a payload travelling within a turn; and
// `MessageBlocks`, every message the partition created, in creation order.
//
//   MessageBlocks retained;
//   std::shared_ptr<const model::Message> m = retained.Add(model::Message{.ID = id, .Sender = from});
//   const model::Message& q = retained.Append(model::Message{.ID = id + 1});  // no shared ownership
//   InFlightMessages inFlight;
//   const model::Message& r = inFlight.Append(id + 2, name, from);
//   retained.Record(r);  // kept as a small record; inFlight holds the message while it travels
//   retained.size();  // 3
//   retained[0]->ID;  // id
//   for (std::shared_ptr<const model::Message> each : retained) Use(*each);
//
// A message with no payload, sent for delivery within its turn, needs its whole form only while
// it travels: the run holds it in `InFlightMessages`, emptied after each drain of the cascade,
// and the retained list keeps a record of 4 bytes instead of a message of 56 (a run at full scale
// creates millions, which nothing reads while the logs are off, and every page of them is memory
// the run takes fresh). From the first message whose name, machine or row is past the small
// record's fields on, the list keeps records of 8 bytes. Every other message is kept whole. A
// record becomes a message again when the list is read (by index or by iterating): the message
// is made once and kept, so every read of position i hands out the same message.
//
// Each block holds kBlock messages in one allocation. A pointer handed out (by Add, by index or
// by the iterators) shares ownership of its whole block, so a block lives as long as anything
// holds one of its messages (a run's gathered list, a caller), whatever becomes of the list.
// Append hands out a plain reference instead, valid as long as the list (an arena: until its
// next Clear): the run's own queues use it, so that queuing and delivering a message touches no
// reference count. One partition's task owns the lists while it runs; reads, which make
// messages of records, may come from several threads at once afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/engine/model/message.h"
#include "core/engine/runtime/delivery/record_blocks.h"

namespace ot::runtime {

class MessageArena {
 public:
  static constexpr size_t kBlock = 1024;

  // Moves the message into the last block (starting a new block when it is full, or reusing one
  // that a Clear left) and returns it; blocks never move, so the reference holds until the next
  // Clear.
  const model::Message& Append(model::Message&& message) {
    Block& block = lastBlock();
    const model::Message* slot = new (block.Room(block.count)) model::Message(std::move(message));
    return placed(block, slot);
  }
  // The message at position i (below size()), sharing its block.
  std::shared_ptr<const model::Message> Shared(size_t i) const {
    const std::shared_ptr<Block>& block = blocks_[i / kBlock];
    return std::shared_ptr<const model::Message>(block, block->At(i % kBlock));
  }
  // Ends every message and keeps the blocks for the next ones. Only when nothing refers to a
  // message of the arena: no reference from Append is used again and no pointer from Shared is
  // held.
  void Clear() {
    for (size_t b = 0; b * kBlock < size_; ++b) blocks_[b]->Clear();
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  void grow();
  struct Block;
  // The block the next message goes into.
  Block& lastBlock() {
    if (size_ % kBlock == 0 && size_ / kBlock == blocks_.size()) grow();
    return *blocks_[size_ / kBlock];
  }
  // Counts the message just constructed at the block's end.
  const model::Message& placed(Block& block, const model::Message* slot) {
    ++block.count;
    ++size_;
    return *slot;
  }

  // Room for kBlock messages, constructed one by one as they come: a block is not filled with
  // empty messages first, which would write its memory twice.
  struct Block {
    // Written out, not defaulted: make_shared value-initialises, which zeroes the storage of
    // a block whose constructor is not the user's own.
    Block() {}  // NOLINT(modernize-use-equals-default)
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { Clear(); }
    void Clear() {
      for (size_t i = 0; i < count; ++i) At(i)->~Message();
      count = 0;
    }
    void* Room(size_t i) { return storage + i * sizeof(model::Message); }
    // The message at i, below count.
    model::Message* At(size_t i) { return std::launder(static_cast<model::Message*>(Room(i))); }
    size_t count = 0;  // the messages constructed, at the start of the storage
    alignas(model::Message) std::byte storage[kBlock * sizeof(model::Message)];
  };

  std::vector<std::shared_ptr<Block>> blocks_{};  // the first ceil(size_ / kBlock) are in use
  size_t size_ = 0;
};

// The messages without a payload that travel within one turn, in blocks that never move and
// are reused from drain to drain. A slot's payload stays empty for good, so a message needs
// only its id, name and sender written, and a Clear only rewinds: nothing is constructed or
// ended per message.
class InFlightMessages {
 public:
  static constexpr size_t kBlock = 1024;

  // The message in the next slot (starting a block when the last is full); the reference holds
  // until the next Clear.
  const model::Message& Append(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender) {
    if (next_ == end_) nextBlock();
    model::Message& m = *next_++;
    m.ID = id;
    m.NameIdx = nameIdx;
    m.Sender = sender;
    return m;
  }
  // Rewinds to the first block. Only when no reference from Append is used again.
  void Clear() {
    if (blocks_.empty()) return;
    next_ = blocks_.front().get();
    end_ = next_ + kBlock;
    used_ = 1;
  }

 private:
  void nextBlock();

  std::vector<std::unique_ptr<model::Message[]>> blocks_{};
  size_t used_ = 0;  // the blocks taken since the last Clear
  model::Message* next_ = nullptr;
  model::Message* end_ = nullptr;  // the end of the block next_ is in
};

class MessageBlocks {
 public:
  static constexpr size_t kBlock = MessageArena::kBlock;

  // Reads the messages in creation order, each as a pointer sharing its block.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::shared_ptr<const model::Message>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(const MessageBlocks* list, size_t i) : list_(list), i_(i) {}
    value_type operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const MessageBlocks* list_ = nullptr;
    size_t i_ = 0;
  };

  // Keeps the message whole and returns it; the reference holds while the list lives.
  const model::Message& Append(model::Message&& message);
  // Append, returning a pointer that keeps the message's block alive.
  std::shared_ptr<const model::Message> Add(model::Message&& message);
  // Keeps a message held elsewhere while it travels: as a record of its name and sender when it
  // has no payload and its indexes fit the record, else as a whole copy. Inline: a run records
  // most of its messages.
  void Record(const model::Message& message) {
    if (!message.Payload.empty()) {
      appendCopy(message);
      return;
    }
    Record(message.ID, message.NameIdx, message.Sender);
  }
  // Record of a message without a payload, from its parts: a sender that knows the payload is
  // empty reads none of the message back. A record that fits four bytes, while the list keeps
  // four-byte records, is written here; any other goes out of line.
  [[gnu::always_inline]] void Record(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender) {
    if (Narrow::Fits(nameIdx, sender) && !narrow_.Full()) {
      noteID(id);
      narrow_.Put(Narrow::Of(nameIdx, sender));
      ++size_;
      return;
    }
    recordAside(id, nameIdx, sender);
  }
  // What a four-byte record holds of a message's name and its sender's machine, found once by
  // a sender that records many messages of one name from one machine's rows: with it, a record
  // checks and packs only the row. It does not fit when the name or the machine is past the
  // record's fields.
  struct NarrowKey {
    uint32_t bits = 0;
    bool fits = false;
  };
  static NarrowKey KeyOf(model::MessageIdx nameIdx, model::MachineIdx machine) {
    const model::EntityHandle firstRow{.MachineIdx = machine, .Row = 0};
    if (!Narrow::Fits(nameIdx, firstRow)) return {};
    return {.bits = Narrow::Of(nameIdx, firstRow).bits, .fits = true};
  }
  // Record of a message without a payload, `key` being KeyOf(nameIdx, sender.MachineIdx).
  [[gnu::always_inline]] void Record(NarrowKey key, model::MessageID id, model::MessageIdx nameIdx,
                                     model::EntityHandle sender) {
    if (key.fits && static_cast<uint64_t>(sender.Row) >> Narrow::kRowBits == 0 && !narrow_.Full()) {
      noteID(id);
      narrow_.Put({key.bits | static_cast<uint32_t>(sender.Row)});
      ++size_;
      return;
    }
    recordAside(id, nameIdx, sender);
  }
  // Records of a message without a payload and of the reply it drew, ids `id` and id + 1, each
  // part with its KeyOf key: the room, the id run and the rows are checked once for both.
  struct Keyed {
    NarrowKey key;
    model::MessageIdx nameIdx = 0;
    model::EntityHandle sender;
  };
  [[gnu::always_inline]] void RecordPair(model::MessageID id, const Keyed& first, const Keyed& second) {
    if (first.key.fits && second.key.fits &&
        (static_cast<uint64_t>(first.sender.Row) | static_cast<uint64_t>(second.sender.Row)) >> Narrow::kRowBits == 0 &&
        narrow_.Room() >= 2) {
      noteID(id);
      ++nextID_;
      narrow_.Put({first.key.bits | static_cast<uint32_t>(first.sender.Row)});
      narrow_.Put({second.key.bits | static_cast<uint32_t>(second.sender.Row)});
      size_ += 2;
      return;
    }
    Record(first.key, id, first.nameIdx, first.sender);
    Record(second.key, static_cast<model::MessageID>(static_cast<uint64_t>(id) + 1), second.nameIdx, second.sender);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The message at position i (below size()), sharing its block. Made from its record, with
  // every record before it, the first time a position is read.
  std::shared_ptr<const model::Message> operator[](size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  // A kept message in one Word: its name, its sender's machine and row, or (name kWhole) the
  // position of its whole form. At full scale a run keeps millions, written once each and read
  // only when the list is.
  template <typename Word, int RowBits, int MachineBits>
  struct Packed {
    static constexpr int kRowBits = RowBits;
    static constexpr int kNameShift = RowBits + MachineBits;
    // The last name of the field marks a whole entry, so a name of that value is kept whole.
    static constexpr Word kWhole = (Word{1} << (8 * sizeof(Word) - kNameShift)) - 1;

    // Whether a name and a sender fit: each at least 0 and below its field's limit (compared
    // as unsigned, so that a negative value does not fit either), the name not kWhole.
    static bool Fits(model::MessageIdx name, model::EntityHandle sender) {
      return static_cast<uint64_t>(name) < kWhole && (static_cast<uint64_t>(sender.MachineIdx) >> MachineBits |
                                                      static_cast<uint64_t>(sender.Row) >> RowBits) == 0;
    }
    static Packed Of(model::MessageIdx name, model::EntityHandle sender) {
      return {static_cast<Word>(static_cast<uint64_t>(name) << kNameShift |
                                static_cast<uint64_t>(sender.MachineIdx) << RowBits |
                                static_cast<uint64_t>(sender.Row))};
    }
    static bool FitsWhole(size_t position) { return position < uint64_t{1} << kNameShift; }
    static Packed Whole(size_t position) { return {static_cast<Word>(kWhole << kNameShift | position)}; }

    bool whole() const { return bits >> kNameShift == kWhole; }
    size_t position() const { return bits & ((Word{1} << kNameShift) - 1); }  // of a whole entry
    model::MessageIdx name() const { return static_cast<model::MessageIdx>(bits >> kNameShift); }
    model::EntityHandle sender() const {
      return {.MachineIdx = static_cast<model::MachineIdx>(bits >> RowBits & ((Word{1} << MachineBits) - 1)),
              .Row = static_cast<int64_t>(bits & ((Word{1} << RowBits) - 1))};
    }

    Word bits = 0;
  };
  using Entry = Packed<uint64_t, 40, 12>;
  // A kept message in four bytes. The list keeps these while every message fits one (the few
  // names, machines and rows of most runs), which halves the memory a run at full scale writes
  // fresh; from the first message that does not fit on, it keeps an Entry for each.
  using Narrow = Packed<uint32_t, 24, 4>;
  static Entry widen(Narrow n) { return n.whole() ? Entry::Whole(n.position()) : Entry::Of(n.name(), n.sender()); }

  // Where a run of consecutive ids begins: a message's id is the run's first plus its distance
  // from the run's start, so an entry carries none.
  struct IdRun {
    size_t from = 0;
    model::MessageID first = 0;
  };

  // Starts a run of ids at a message whose id does not follow the last one. The list starts
  // with a run of id 0, which a first message of another id ends before it holds any.
  [[gnu::always_inline]] void noteID(model::MessageID id) {
    // Ids compared as unsigned: the one after the largest id is no overflow.
    if (static_cast<uint64_t>(id) != nextID_) startRun(id);
    nextID_ = static_cast<uint64_t>(id) + 1;
  }
  // A record that Record does not write inline.
  void recordAside(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender);
  // Keeps an entry, as a Narrow while the list keeps those and it fits one.
  void push(Entry e, model::MessageID id);
  void startRun(model::MessageID id);
  // The rare records: a message with a payload or a reply is copied whole.
  void appendCopy(const model::Message& message);
  void appendWhole(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender);
  Entry entry(size_t i) const { return i < wideFrom_ ? widen(narrow_[i]) : wide_[i - wideFrom_]; }
  model::MessageID idAt(size_t i) const;
  // Makes the messages of the entries below n, in order, that no read made yet.
  void materialize(size_t n) const;

  RecordBlocks<Narrow> narrow_{};  // the entries below wideFrom_
  RecordBlocks<Entry> wide_{};     // the entries from wideFrom_ on
  size_t wideFrom_ = SIZE_MAX;     // the first entry that did not fit a Narrow
  std::vector<IdRun> runs_{IdRun{}};
  uint64_t nextID_ = 0;  // the id that follows the last entry's
  size_t size_ = 0;
  MessageArena whole_{};
  // The messages handed out so far, for the first shared_.size() positions, and the arena of
  // those made from records.
  mutable std::vector<std::shared_ptr<const model::Message>> shared_{};
  mutable MessageArena made_{};
  mutable std::mutex reading_{};  // guards shared_ and made_, which const reads fill
};

}  // namespace ot::runtime
