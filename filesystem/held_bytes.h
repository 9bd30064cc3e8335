// The variable part of a file's properties, kept inside the object: its name
// (with a NUL), its mapping pairs and the few rarely present extras, packed
// one after another with no pointer or heap block of their own. A file of a
// short name and one extent then costs one pool block for all of it. What does
// not fit the object's room moves to one pool block the room points to.
#pragma once
#include <cstddef>
#include <cstdint>

namespace held {

// Which parts are present (a byte of the owner's).
enum : uint8_t {
  kOut = 0x01,    // the room holds a pointer to a pool block of the parts
  kPtrA = 0x02,   // a pointer the owner keeps (first)
  kPtrB = 0x04,   // a second pointer
  kU16 = 0x08,    // a 16-bit value
  kName = 0x10,   // the name's bytes and a NUL (its length is the owner's)
  kPairs = 0x20,  // mapping pairs up to and with their 0 byte
};

struct Parts {
  void* a = nullptr;
  void* b = nullptr;
  uint16_t u16 = 0;
  bool hasU16 = false;
  const char* name = nullptr;  // null: no name
  uint16_t nameLength = 0;
  const uint8_t* pairs = nullptr;  // null: no pairs
  uint32_t pairsLength = 0;        // the 0 byte included
};

// Bytes the parts take, packed.
size_t Length(const Parts& parts);
// The parts of a room as they are stored (pointers into it or its block).
Parts Read(const uint8_t* room, uint8_t flags, uint16_t nameLength);
// Replaces the room's parts by these (which may point into the room itself):
// inline when they fit roomBytes, else in a new pool block. Sets flags. The
// old block is freed only once the new parts are in place (a failed
// allocation throws and leaves the room as it was).
void Write(uint8_t* room, size_t roomBytes, uint8_t& flags, uint16_t& nameLength, const Parts& parts);
// Frees the room's block, if it has one; the room is then empty.
void Drop(uint8_t* room, uint8_t& flags, uint16_t& nameLength);

// The room a given length of parts fits in, from a short list of sizes
// (each owner makes an object class per size): one of kRooms, or 0 when the
// parts are too long and go to a block.
const size_t kRooms[] = {12, 20, 28, 36, 44, 52, 60};
size_t RoomFor(size_t length);

// A properties object of class Base with K room bytes for its parts.
template <class Base, size_t K>
class PropertiesIn final : public Base {
 public:
  PropertiesIn() {}
  ~PropertiesIn() override { this->DropHeld(); }

 protected:
  uint8_t* Room() override { return m_room; }
  size_t RoomBytes() const override { return K; }

 private:
  uint8_t m_room[K];
};

// A Base object with the least room that holds heldLength bytes of parts.
template <class Base>
Base* NewPropertiesFor(size_t heldLength) {
  switch (RoomFor(heldLength)) {
    case 20: return new PropertiesIn<Base, 20>;
    case 28: return new PropertiesIn<Base, 28>;
    case 36: return new PropertiesIn<Base, 36>;
    case 44: return new PropertiesIn<Base, 44>;
    case 52: return new PropertiesIn<Base, 52>;
    case 60: return new PropertiesIn<Base, 60>;
    default: return new PropertiesIn<Base, 12>;
  }
}

}  // namespace held
