/*
 * Implements the typed data item. A list item (TypeL) keeps its children in children_, and count_
 * follows their number. Any other type packs its elements into data_: dataLength_ bytes are in
 * use, and capacity_ always leaves room for a zero terminator after them. Changing the type throws
 * away the content. Every mutator first checks IsNull, so the shared null item never changes.
 * Attributes and CDATA texts live in Extras, which is only allocated when first set, and the
 * binary form is delegated to JexItemBinaryCodec.
 */
#include "common/JexXmlItem.h"

#include "common/JexItemBinaryCodec.h"
#include "common/JexMemoryStream.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

// The item is allocated with new and never deleted, so no static destructor runs on it.
JexXmlItem& JexXmlItem::MakeNullItem() {
    static JexXmlItem* const item = new JexXmlItem();
    return *item;
}

// ---- construction, copy and destruction ------------------------------------------------

JexXmlItem::JexXmlItem() : tagName_(NewTagName) {}

// Delegating to the default constructor first means a copy of the null item is a fresh new item,
// not the null item itself.
JexXmlItem::JexXmlItem(const JexXmlItem& source) : JexXmlItem() {
    if (!source.IsNull()) CopyFrom(source);
}

// The null item is never emptied by a move; moving from it yields a new item.
JexXmlItem::JexXmlItem(JexXmlItem&& source) noexcept : JexXmlItem() {
    if (!source.IsNull()) TakeFrom(source);
}

// Assigning into the null item is ignored. Assigning from it resets this item to a new one,
// because the copy then stays default.
JexXmlItem& JexXmlItem::operator=(const JexXmlItem& source) {
    if (this == &source || IsNull()) return *this;
    // The source may be a descendant of this item: copy it whole before anything here
    // changes.
    JexXmlItem copy;
    if (!source.IsNull()) copy.CopyFrom(source);
    TakeFrom(copy);
    return *this;
}

JexXmlItem& JexXmlItem::operator=(JexXmlItem&& source) noexcept {
    if (this == &source || IsNull()) return *this;
    // Going through a temporary detaches a source that lies inside this item's own tree before
    // this item's children are replaced.
    JexXmlItem taken;
    if (!source.IsNull()) taken.TakeFrom(source);
    TakeFrom(taken);
    return *this;
}

JexXmlItem::~JexXmlItem() = default;

// The whole buffer up to capacity_ is copied, terminator included. If that allocation fails, the
// item keeps its type but holds zero elements and no data.
void JexXmlItem::CopyFrom(const JexXmlItem& source) {
    children_ = source.children_;
    extras_ = source.extras_ ? std::make_unique<Extras>(*source.extras_) : nullptr;
    tagName_ = source.tagName_;
    type_ = source.type_;
    count_ = source.count_;
    dataLength_ = source.dataLength_;
    fixedLength_ = source.fixedLength_;
    data_.reset();
    capacity_ = 0;
    if (source.capacity_ > 0 && source.data_) {
        uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(source.capacity_)];
        if (buffer) {
            std::memcpy(buffer, source.data_.get(), static_cast<size_t>(source.capacity_));
            data_.reset(buffer);
            capacity_ = source.capacity_;
        } else {
            count_ = 0;
            dataLength_ = 0;
        }
    }
}

// Nothing is allocated here. Because unique_ptr and vector are moved out, the source ends with no
// data, no extras and no children.
void JexXmlItem::TakeFrom(JexXmlItem& source) noexcept {
    type_ = source.type_;
    children_ = std::move(source.children_);
    extras_ = std::move(source.extras_);
    tagName_ = std::move(source.tagName_);
    count_ = source.count_;
    dataLength_ = source.dataLength_;
    capacity_ = source.capacity_;
    data_ = std::move(source.data_);
    fixedLength_ = source.fixedLength_;
    // Leave the source a valid new item.
    source.type_ = TypeNone;
    source.children_.clear();
    source.tagName_ = NewTagName;
    source.count_ = 0;
    source.dataLength_ = 0;
    source.capacity_ = 0;
    source.fixedLength_ = -1;
}

// Identity is by address: an empty item that merely equals the null item is not null.
bool JexXmlItem::IsNull() const { return this == &NullItem; }

// ---- type, count and raw data ----------------------------------------------------------

bool JexXmlItem::IsValidCode(int code) {
    // Accepts exactly the fifteen codes of the enum, TypeNone included.
    switch (code) {
    case TypeL: case TypeB: case TypeBoolean: case TypeA: case TypeI8: case TypeI1:
    case TypeI2: case TypeI4: case TypeF8: case TypeF4: case TypeU8: case TypeU1:
    case TypeU2: case TypeU4: case TypeNone:
        return true;
    default:
        return false;
    }
}

// Value codes are the ones whose content lives in data_: every valid code except TypeL and
// TypeNone.
bool JexXmlItem::IsValueCode(int code) {
    return code != TypeL && code != TypeNone && IsValidCode(code);
}

// TypeL returns 1 even though a list keeps no data. Unknown codes and TypeNone return 0.
int JexXmlItem::ElementSizeOf(int code) {
    switch (code) {
    case TypeL: case TypeB: case TypeBoolean: case TypeA: case TypeI1: case TypeU1:
        return 1;
    case TypeI2: case TypeU2:
        return 2;
    case TypeI4: case TypeF4: case TypeU4:
        return 4;
    case TypeI8: case TypeF8: case TypeU8:
        return 8;
    default:
        return 0;
    }
}

int JexXmlItem::GetType() const { return IsNull() ? static_cast<int>(TypeNone) : static_cast<int>(type_); }

// Setting the current type is a no-op, so the content survives. Any other valid code drops the
// children, data, count and fixed length, but keeps the tag name and attributes. A value type
// starts with a zeroed 10-byte buffer; if that allocation fails, capacity_ stays 0 and later
// writes allocate through Reserve.
void JexXmlItem::SetType(int code) {
    if (IsNull() || code == type_ || !IsValidCode(code)) return;
    children_.clear();
    count_ = 0;
    dataLength_ = 0;
    fixedLength_ = -1;
    type_ = static_cast<uint8_t>(code);
    data_.reset();
    capacity_ = 0;
    if (IsValueCode(code)) {
        data_.reset(new (std::nothrow) uint8_t[10]());
        if (data_) capacity_ = 10;
    }
}

bool JexXmlItem::IsValidType(int code) const { return !IsNull() && IsValidCode(code); }

int JexXmlItem::GetElementSize(int code) const { return IsNull() ? 0 : ElementSizeOf(code); }

int JexXmlItem::GetCount() const { return IsNull() ? 0 : count_; }

// A list grows with new empty children or loses its tail. If growing runs out of memory, the list
// stays as it was.
void JexXmlItem::SetCount(int count) {
    if (IsNull() || count < 0 || count == count_) return;
    if (type_ == TypeL) {
        if (static_cast<size_t>(count) > children_.size()) {
            try {
                children_.resize(static_cast<size_t>(count));
            } catch (const std::bad_alloc&) {
                return;
            }
        } else
            children_.erase(children_.begin() + count, children_.end());
        count_ = static_cast<int32_t>(children_.size());
        return;
    }
    // For a value type, the data length is count times the element width, so three I4 elements
    // need 12 bytes and 13 with the terminator. TypeNone has width 0, so only count_ changes.
    const int64_t bytes = static_cast<int64_t>(count) * ElementSizeOf(type_);
    if (bytes > 0 && !EnsureRoom(bytes)) return;
    count_ = count;
    dataLength_ = static_cast<int32_t>(bytes);
}

int JexXmlItem::GetDataLength() const { return IsNull() ? 0 : dataLength_; }

const uint8_t* JexXmlItem::GetData() const { return IsNull() ? nullptr : data_.get(); }

// The length is rounded up to whole elements. For I4 with length 6: rounded = (6+3)/4*4 = 8, count
// 2, bytes 6 and 7 are zeroed, and byte 8 is the terminator.
void JexXmlItem::SetData(const void* bytes, int length) {
    if (IsNull() || !IsValueCode(type_) || length < 0 || (bytes == nullptr && length > 0))
        return;
    const int64_t size = ElementSizeOf(type_);
    const int64_t rounded = (length + size - 1) / size * size;
    // The buffer holds the rounded data and a terminator after it.
    if (rounded + 1 > std::numeric_limits<int32_t>::max()) return;
    // capacity_ equal to rounded would leave no room for the terminator. The new buffer takes the
    // next multiple of ten above rounded, so 8 gives 10 and 20 gives 30. The old content is not
    // kept.
    if (capacity_ <= rounded || !data_) {
        const int64_t capacity = rounded / 10 * 10 + 10;
        uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]();
        if (!buffer) return;
        data_.reset(buffer);
        capacity_ = static_cast<int32_t>(capacity);
    }
    if (length > 0) std::memcpy(data_.get(), bytes, static_cast<size_t>(length));
    // Padding of a partial last element and the terminator are zero.
    std::memset(data_.get() + length, 0, static_cast<size_t>(rounded - length + 1));
    dataLength_ = static_cast<int32_t>(rounded);
    count_ = static_cast<int32_t>(rounded / size);
}

// Grows to the next multiple of ten strictly above bytes, so 10 gives 20 and 25 gives 30, capped
// at the int32 maximum. The old bytes are copied and the rest is zero. The buffer never shrinks,
// and on allocation failure nothing changes.
void JexXmlItem::Reserve(int bytes) {
    if (IsNull() || capacity_ >= bytes) return;
    int64_t capacity = static_cast<int64_t>(bytes) / 10 * 10 + 10;
    if (capacity > std::numeric_limits<int32_t>::max())
        capacity = std::numeric_limits<int32_t>::max();
    uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]();
    if (!buffer) return;
    if (data_ && capacity_ > 0) std::memcpy(buffer, data_.get(), static_cast<size_t>(capacity_));
    data_.reset(buffer);
    capacity_ = static_cast<int32_t>(capacity);
}

bool JexXmlItem::EnsureRoom(int64_t bytes) {
    // This bound keeps the int casts below in range.
    if (bytes + 1 > std::numeric_limits<int32_t>::max()) return false;
    Reserve(static_cast<int>(bytes));
    // The first Reserve returns early when capacity_ already equals bytes. For example, with
    // capacity 10 and 10 bytes, this second call grows the buffer to 20 so the terminator fits.
    if (capacity_ < bytes + 1) Reserve(static_cast<int>(bytes + 1));
    return data_ && capacity_ >= bytes + 1;
}

// For width 4 and index 2 the element ends at byte 12, which must lie within both the used length
// and the buffer.
bool JexXmlItem::HoldsElement(int index, int width) const {
    if (index < 0 || index >= count_ || !data_) return false;
    const int64_t end = (static_cast<int64_t>(index) + 1) * width;
    return end <= dataLength_ && end <= capacity_;
}

// ---- name and attributes ---------------------------------------------------------------

std::string JexXmlItem::GetTagName() const { return IsNull() ? std::string(NewTagName) : tagName_; }

void JexXmlItem::SetTagName(const std::string& name) {
    if (IsNull()) return;
    // A name of only white space, or an empty one, becomes EmptyTagName.
    if (Trim(name).empty())
        tagName_ = EmptyTagName;
    else
        tagName_ = name;
}

void JexXmlItem::SetAttribute(const std::string& name, const std::string& value) {
    if (IsNull()) return;
    // Creates Extras on first use and overwrites any earlier value for the name.
    TakeExtras().attributes[name] = value;
}

std::string JexXmlItem::GetAttribute(const std::string& name) const {
    if (IsNull()) return std::string();
    const std::map<std::string, std::string>& attributes = Attributes();
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

std::map<std::string, std::string> JexXmlItem::GetAttributes() const {
    if (IsNull()) return {};
    return Attributes();
}

const std::map<std::string, std::string>& JexXmlItem::Attributes() const {
    // A shared empty map lets reads avoid allocating Extras.
    static const std::map<std::string, std::string> none;
    return extras_ ? extras_->attributes : none;
}

JexXmlItem::Extras& JexXmlItem::TakeExtras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

void JexXmlItem::SetCDataText(int index, const std::string& text) {
    if (IsNull() || index < 0) return;
    std::vector<std::string>& texts = TakeExtras().cdataTexts;
    // Gaps are filled with empty strings: index 2 on an empty list gives three entries, the first
    // two empty.
    if (static_cast<size_t>(index) >= texts.size()) texts.resize(static_cast<size_t>(index) + 1);
    texts[static_cast<size_t>(index)] = text;
}

const std::vector<std::string>& JexXmlItem::GetCDataTexts() const {
    static const std::vector<std::string> none;
    return IsNull() || !extras_ ? none : extras_->cdataTexts;
}

// ---- element values --------------------------------------------------------------------

template <class T>
void JexXmlItem::SetElement(int code, int index, T value) {
    // SetType runs first, so writing an I4 into a U4 item discards its elements. Writing beyond
    // count_ extends the item. For example, SetI2(3, v) on an empty item gives count 4 and 8 data
    // bytes, with v at bytes 6 and 7, in host byte order.
    if (IsNull() || index < 0) return;
    SetType(code);
    if (type_ != code) return;
    const int64_t end = (static_cast<int64_t>(index) + 1) * static_cast<int64_t>(sizeof(T));
    if (!EnsureRoom(end)) return;
    if (index >= count_) {
        count_ = index + 1;
        dataLength_ = static_cast<int32_t>(end);
    }
    std::memcpy(data_.get() + (end - static_cast<int64_t>(sizeof(T))), &value, sizeof(T));
}

template <class T>
T JexXmlItem::GetElement(int index) const {
    // The value is read with memcpy in T's own width, whatever type_ is, so GetI4 on a U4 item
    // reinterprets the bytes. Out-of-range indices give 0.
    T value{};
    if (IsNull() || !HoldsElement(index, static_cast<int>(sizeof(T)))) return value;
    std::memcpy(&value, data_.get() + static_cast<int64_t>(index) * static_cast<int64_t>(sizeof(T)),
                sizeof(T));
    return value;
}

void JexXmlItem::SetB(int index, uint8_t value) { SetElement(TypeB, index, value); }
// Stored as one byte, 1 or 0. GetBoolean treats any nonzero byte as true.
void JexXmlItem::SetBoolean(int index, bool value) {
    SetElement(TypeBoolean, index, static_cast<uint8_t>(value ? 1 : 0));
}
void JexXmlItem::SetI1(int index, int8_t value) { SetElement(TypeI1, index, value); }
void JexXmlItem::SetI2(int index, int16_t value) { SetElement(TypeI2, index, value); }
void JexXmlItem::SetI4(int index, int32_t value) { SetElement(TypeI4, index, value); }
void JexXmlItem::SetI8(int index, int64_t value) { SetElement(TypeI8, index, value); }
void JexXmlItem::SetU1(int index, uint8_t value) { SetElement(TypeU1, index, value); }
void JexXmlItem::SetU2(int index, uint16_t value) { SetElement(TypeU2, index, value); }
void JexXmlItem::SetU4(int index, uint32_t value) { SetElement(TypeU4, index, value); }
void JexXmlItem::SetU8(int index, uint64_t value) { SetElement(TypeU8, index, value); }
// The double is narrowed to float before it is stored.
void JexXmlItem::SetF4(int index, double value) {
    SetElement(TypeF4, index, static_cast<float>(value));
}
void JexXmlItem::SetF8(int index, double value) { SetElement(TypeF8, index, value); }

uint8_t JexXmlItem::GetB(int index) const { return GetElement<uint8_t>(index); }
bool JexXmlItem::GetBoolean(int index) const { return GetElement<uint8_t>(index) != 0; }
int8_t JexXmlItem::GetI1(int index) const { return GetElement<int8_t>(index); }
int16_t JexXmlItem::GetI2(int index) const { return GetElement<int16_t>(index); }
int32_t JexXmlItem::GetI4(int index) const { return GetElement<int32_t>(index); }
int64_t JexXmlItem::GetI8(int index) const { return GetElement<int64_t>(index); }
uint8_t JexXmlItem::GetU1(int index) const { return GetElement<uint8_t>(index); }
uint16_t JexXmlItem::GetU2(int index) const { return GetElement<uint16_t>(index); }
uint32_t JexXmlItem::GetU4(int index) const { return GetElement<uint32_t>(index); }
uint64_t JexXmlItem::GetU8(int index) const { return GetElement<uint64_t>(index); }
float JexXmlItem::GetF4(int index) const { return GetElement<float>(index); }
double JexXmlItem::GetF8(int index) const { return GetElement<double>(index); }

// Leaves a one-element U4 item; SetCount(1) trims a longer array first.
void JexXmlItem::SetU4Value(uint32_t value) {
    if (IsNull()) return;
    SetType(TypeU4);
    SetCount(1);
    SetU4(0, value);
}

uint32_t JexXmlItem::GetU4Value() const { return GetU4(0); }

// With fixedLength_ of at least 1, the text is cut or padded with spaces to that length, so fixed
// length 5 turns "ab" into "ab   ". count_ is the byte count.
void JexXmlItem::SetString(const std::string& text) {
    if (IsNull()) return;
    SetType(TypeA);
    if (type_ != TypeA) return;
    std::string stored = text;
    if (fixedLength_ >= 1) stored.resize(static_cast<size_t>(fixedLength_), ' ');
    const int64_t length = static_cast<int64_t>(stored.size());
    if (!EnsureRoom(length)) return;
    std::memcpy(data_.get(), stored.data(), stored.size());
    data_[static_cast<size_t>(length)] = 0;
    count_ = static_cast<int32_t>(length);
    dataLength_ = static_cast<int32_t>(length);
}

int JexXmlItem::GetFixedLength() const { return IsNull() ? -1 : fixedLength_; }

// When the item is not yet text, this length is cleared again as soon as SetString switches the
// type to TypeA. For existing text, the current value is re-cut or re-padded at once.
void JexXmlItem::SetFixedLength(int length) {
    if (IsNull()) return;
    fixedLength_ = length;
    if (type_ == TypeA) SetString(ToString());
}

std::string JexXmlItem::ToString() const {
    if (IsNull() || type_ == TypeNone) return std::string();
    if (type_ == TypeL) return GetXmlText();
    if (type_ == TypeA) {
        if (!data_) return std::string();
        // The text ends at its data length or at its first zero byte, whichever comes first.
        const size_t limit =
            static_cast<size_t>(std::min<int64_t>(std::max(dataLength_, 0), capacity_));
        const char* text = reinterpret_cast<const char*>(data_.get());
        const void* zero = std::memchr(text, 0, limit);
        return std::string(text, zero ? static_cast<const char*>(zero) - text : limit);
    }
    // Elements are joined by single spaces: bytes as two hex digits, Booleans as True or False.
    // For example, an I2 item holding 3 and -1 gives "3 -1".
    std::string out;
    for (int i = 0; i < count_; ++i) {
        if (i > 0) out += ' ';
        switch (type_) {
        case TypeB: out += IntToHex(GetB(i), 2); break;
        case TypeBoolean: out += GetBoolean(i) ? "True" : "False"; break;
        case TypeI1: out += IntToStr(GetI1(i)); break;
        case TypeI2: out += IntToStr(GetI2(i)); break;
        case TypeI4: out += IntToStr(GetI4(i)); break;
        case TypeU1: out += UIntToStr(GetU1(i)); break;
        case TypeU2: out += UIntToStr(GetU2(i)); break;
        case TypeU4: out += UIntToStr(GetU4(i)); break;
        case TypeI8: out += Int64ToStr(GetI8(i)); break;
        case TypeU8: out += UInt64ToStr(GetU8(i)); break;
        case TypeF4: out += FloatToStr(static_cast<double>(GetF4(i))); break;
        case TypeF8: out += FloatToStr(GetF8(i)); break;
        default: break;
        }
    }
    return out;
}

// ---- children ----------------------------------------------------------------------------

JexXmlItem& JexXmlItem::AddItem() {
    // Turns a value item into a list, discarding its data. The returned reference lives inside
    // children_, so a later add that grows the vector can invalidate it unless ReserveItems made
    // room.
    if (IsNull()) return NullItem;
    SetType(TypeL);
    children_.emplace_back();
    count_ = static_cast<int32_t>(children_.size());
    return children_.back();
}

bool JexXmlItem::ReserveItems(int count) {
    // Catching std::exception also covers a count beyond the vector's maximum size.
    if (IsNull() || type_ != TypeL || count < 0) return false;
    try {
        children_.reserve(static_cast<size_t>(count));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Makes this item a list and creates every child up to the index, so GetItem(4) on an empty list
// yields five new children.
JexXmlItem& JexXmlItem::GetItem(int index) {
    if (IsNull() || index < 0) return NullItem;
    SetType(TypeL);
    if (static_cast<size_t>(index) >= children_.size()) {
        try {
            children_.resize(static_cast<size_t>(index) + 1);
        } catch (const std::bad_alloc&) {
            return NullItem;  // no room for that many children: the list stays as it was
        }
        count_ = static_cast<int32_t>(children_.size());
    }
    return children_[static_cast<size_t>(index)];
}

const JexXmlItem& JexXmlItem::ChildAt(int index) const {
    if (IsNull() || type_ != TypeL || index < 0 || static_cast<size_t>(index) >= children_.size())
        return NullItem;
    return children_[static_cast<size_t>(index)];
}

void JexXmlItem::SetItem(int index, const JexXmlItem& source) {
    if (IsNull()) return;
    // Copy first: growing the list may move the source when it is one of our children.
    JexXmlItem copy(source);
    GetItem(index) = std::move(copy);
}

// The children after the index each move down by one place.
void JexXmlItem::DeleteItem(int index) {
    if (IsNull() || type_ != TypeL || index < 0 || index >= count_ ||
        static_cast<size_t>(index) >= children_.size())
        return;
    children_.erase(children_.begin() + index);
    count_ = static_cast<int32_t>(children_.size());
}

// Searches depth first, the item itself before its children. A TypeNone item never matches even by
// name, and a value item can only match by its own name. On failure, found is left at NullItem.
bool JexXmlItem::FindItem(const std::string& tag, JexXmlItem*& found) {
    found = &NullItem;
    if (IsNull() || tag.empty() || type_ == TypeNone) return false;
    if (tagName_ == tag) {
        found = this;
        return true;
    }
    if (type_ != TypeL) return false;
    for (JexXmlItem& child : children_)
        if (child.FindItem(tag, found)) return true;
    found = &NullItem;
    return false;
}

bool JexXmlItem::ItemExists(const std::string& tag) {
    JexXmlItem* found = nullptr;
    return FindItem(tag, found);
}

JexXmlItem& JexXmlItem::Item(const std::string& tag) {
    JexXmlItem* found = nullptr;
    return FindItem(tag, found) ? *found : NullItem;
}

// Unlike Item, this searches only the direct children, and it turns a value item into a list
// before adding.
JexXmlItem& JexXmlItem::GetOrAddItem(const std::string& tag) {
    if (IsNull()) return NullItem;
    SetType(TypeL);
    for (JexXmlItem& child : children_)
        if (child.tagName_ == tag) return child;
    JexXmlItem& added = AddItem();
    added.SetTagName(tag);
    return added;
}

// ---- binary encoding ---------------------------------------------------------------------

void JexXmlItem::SaveToStream(JexMemoryStream& stream) const {
    // The stream is cleared first; WriteBinary alone appends to whatever the stream already holds.
    stream.Clear();
    WriteBinary(stream);
}

void JexXmlItem::WriteBinary(JexMemoryStream& stream) const {
    JexItemBinaryCodec::Write(*this, stream);
}

// Decoding always starts at byte 0, whatever the stream's position. The final position is
// discarded, so bytes after the item go unchecked here.
bool JexXmlItem::LoadFromStream(JexMemoryStream& stream) {
    stream.SetPosition(0);
    int64_t position = 0;
    return ReadBinary(stream.GetMemory(), stream.GetSize(), position);
}

bool JexXmlItem::ReadBinary(const uint8_t* bytes, int64_t size, int64_t& position) {
    return JexItemBinaryCodec::Read(*this, bytes, size, position);
}
