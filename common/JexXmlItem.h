#pragma once
// The typed data item: a tag name, text attributes, a SECS-II item format code and either a
// packed array of elements or a list of child items. It carries every message and every
// XML file of the system. Failed look-ups return the shared NullItem, which no operation
// changes, so callers can chain look-ups without checks.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class JexMemoryStream;

class JexXmlItem {
public:
    // SECS-II item format codes.
    enum : uint8_t {
        TypeL = 0,
        TypeB = 8,
        TypeBoolean = 9,
        TypeA = 16,
        TypeI8 = 24,
        TypeI1 = 25,
        TypeI2 = 26,
        TypeI4 = 28,
        TypeF8 = 32,
        TypeF4 = 36,
        TypeU8 = 40,
        TypeU1 = 41,
        TypeU2 = 42,
        TypeU4 = 44,
        TypeNone = 255,
    };

    static constexpr std::string_view EmptyTagName = "XML";
    static constexpr std::string_view NewTagName = "XML_LIST";
    static constexpr std::string_view AttrType = "JEX_TYPE";
    static constexpr std::string_view AttrFixedLength = "JEX_FIXED_LENGTH";
    static constexpr std::string_view AttrItemNumber = "JEX_ITEM_NUMBER";

private:
    static JexXmlItem& MakeNullItem();

public:
    // The one shared item that failed look-ups return; nothing changes it. The item is a
    // function-local static of MakeNullItem, never destroyed, so that threads still running at
    // exit may use it; the reference is bound before the static objects of any file that
    // includes this header are built, so their initialisers may use it too.
    static inline JexXmlItem& NullItem = MakeNullItem();

    JexXmlItem();
    JexXmlItem(const JexXmlItem& source);
    JexXmlItem& operator=(const JexXmlItem& source);
    // Moves keep growing child lists cheap; moving from the null item copies it.
    JexXmlItem(JexXmlItem&& source) noexcept;
    JexXmlItem& operator=(JexXmlItem&& source) noexcept;
    virtual ~JexXmlItem();

    bool IsNull() const;

    // Type, count and raw data.
    int GetType() const;
    void SetType(int code);
    bool IsValidType(int code) const;
    int GetElementSize(int code) const;
    int GetCount() const;
    void SetCount(int count);
    int GetDataLength() const;
    const uint8_t* GetData() const;
    void SetData(const void* bytes, int length);
    void Reserve(int bytes);

    // Name and attributes.
    std::string GetTagName() const;
    void SetTagName(const std::string& name);
    void SetAttribute(const std::string& name, const std::string& value);
    std::string GetAttribute(const std::string& name) const;
    std::map<std::string, std::string> GetAttributes() const;

    // CDATA sections of an element with child elements, kept for the XML writer.
    void SetCDataText(int index, const std::string& text);
    const std::vector<std::string>& GetCDataTexts() const;

    // Element values: setters grow the item and set its type; getters read in their own
    // width and give 0 for an element that does not lie wholly inside the data.
    void SetB(int index, uint8_t value);
    void SetBoolean(int index, bool value);
    void SetI1(int index, int8_t value);
    void SetI2(int index, int16_t value);
    void SetI4(int index, int32_t value);
    void SetI8(int index, int64_t value);
    void SetU1(int index, uint8_t value);
    void SetU2(int index, uint16_t value);
    void SetU4(int index, uint32_t value);
    void SetU8(int index, uint64_t value);
    void SetF4(int index, double value);
    void SetF8(int index, double value);
    uint8_t GetB(int index) const;
    bool GetBoolean(int index) const;
    int8_t GetI1(int index) const;
    int16_t GetI2(int index) const;
    int32_t GetI4(int index) const;
    int64_t GetI8(int index) const;
    uint8_t GetU1(int index) const;
    uint16_t GetU2(int index) const;
    uint32_t GetU4(int index) const;
    uint64_t GetU8(int index) const;
    float GetF4(int index) const;
    double GetF8(int index) const;

    void SetU4Value(uint32_t value);
    uint32_t GetU4Value() const;
    void SetString(const std::string& text);
    int GetFixedLength() const;
    void SetFixedLength(int length);
    std::string ToString() const;

    // Children.
    JexXmlItem& AddItem();
    // Room for count children of a list, so that adding children up to that many moves none
    // of them (a decoder makes each child as it reads it). False when there is no memory.
    bool ReserveItems(int count);
    JexXmlItem& GetItem(int index);
    // The child at that index of a list, or NullItem when there is none; never grows the list,
    // so const code can walk a tree.
    const JexXmlItem& ChildAt(int index) const;
    void SetItem(int index, const JexXmlItem& source);
    void DeleteItem(int index);
    bool FindItem(const std::string& tag, JexXmlItem*& found);
    bool ItemExists(const std::string& tag);
    JexXmlItem& Item(const std::string& tag);
    JexXmlItem& GetOrAddItem(const std::string& tag);

    // XML text form.
    std::string GetXmlText() const;
    std::string GetPlainXmlText() const;
    void SetXmlText(const std::string& text);
    void LoadFromFile(const std::string& path);
    static void ToXml(const JexXmlItem& item, std::string& out, const std::string& indentation,
                      bool plain);
    static bool FromXml(JexXmlItem& item, const std::string& text);

    // Binary encoding.
    void SaveToStream(JexMemoryStream& stream) const;
    void WriteBinary(JexMemoryStream& stream) const;
    bool LoadFromStream(JexMemoryStream& stream);
    // Decodes one item from bytes[position..size); false when the data is bad or ends early.
    bool ReadBinary(const uint8_t* bytes, int64_t size, int64_t& position);

private:
    friend class JexItemBinaryCodec;

    static bool IsValidCode(int code);
    static int ElementSizeOf(int code);
    static bool IsValueCode(int code);
    // Copies every field of source (which must not be this item or the null item).
    void CopyFrom(const JexXmlItem& source);
    void TakeFrom(JexXmlItem& source) noexcept;
    // Gives the buffer room for at least bytes + 1 bytes (data plus terminator).
    bool EnsureRoom(int64_t bytes);
    // True when element index of the given width lies wholly inside the data.
    bool HoldsElement(int index, int width) const;
    template <class T> void SetElement(int code, int index, T value);
    template <class T> T GetElement(int index) const;

    // What few items have, kept apart so that every item stays small: a message of many
    // entries holds hundreds of thousands of items.
    struct Extras {
        std::map<std::string, std::string> attributes;
        std::vector<std::string> cdataTexts;
    };
    // The attributes; an empty map when there are none.
    const std::map<std::string, std::string>& Attributes() const;
    Extras& TakeExtras();

    std::vector<JexXmlItem> children_;
    std::string tagName_;
    std::unique_ptr<uint8_t[]> data_;
    std::unique_ptr<Extras> extras_; // null until an attribute or CDATA text is set
    int32_t count_ = 0;
    int32_t dataLength_ = 0;
    int32_t capacity_ = 0;
    int32_t fixedLength_ = -1;
    uint8_t type_ = TypeNone;
};
