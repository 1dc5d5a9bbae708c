// Marrowlib's data-report codec: turns one block of a data report, held in a property bag,
// into the text that the client's reporting service sends, and reads such a text back.
//
// A report codec derives from CDRStrCodecBase and declares, for each block type it knows, the
// block's fields: a field number, a value type and the bag key its value is taken from. Encode
// reads the block type from the bag's byte "cType", has the derived class declare that block,
// and writes the fields in the order of declaration.
//
// Text format (version 1), one line without line break, parts joined by '&':
//
//   "DR1" "&cType=" <type> { "&f" <number> "=" <kind> <value> }
//
//   <type>, <number>   decimal, no sign, no leading zeros; type 0..255, number 1..65535, each
//                      number at most once in a text
//   <kind> <value>     'b' u8, 'w' u16, 'd' u32: the value in decimal within the width;
//                      's' string: its UTF-8 bytes, each byte other than A-Z a-z 0-9 '-' '_'
//                      '.' '~' written as '%' and two upper-case hex digits
//
// A declared key that the bag does not hold gives 0 or the text "null" (so placeholder fields
// such as "dword_not_used" need no entry); a key the bag holds with another type than the
// field's fails the whole block. The codec holds no state between calls; one object is used
// by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessel/zvcom.h"
#include "tessel/zvdata.h"

inline constexpr IID IID_IDRStrCodec = pal::MakeGuid("2C7B8E15-4F0A-4B6D-9E31-7A5D0C8F6B21");

enum DRFieldType : BYTE { DR_BYTE = 1, DR_WORD = 2, DR_DWORD = 3, DR_STRING = 4 };

// What the reporting service calls.
struct IDRStrCodec : IUnknown {
    // The block of the bag as text (a new BSTR). E_POINTER for null arguments; E_INVALIDARG when
    // the bag has no byte "cType", the codec declares no field for it, or a declaration is
    // invalid (number 0, a number twice, unknown type, null key); DISP_E_TYPEMISMATCH when a
    // declared key holds a value of another type.
    virtual HRESULT Encode(IZvData* bag, BSTR* text) = 0;

protected:
    ~IDRStrCodec() = default;
};

class CDRStrCodecBase : public CZvComObject<IDRStrCodec> {
public:
    HRESULT Encode(IZvData* bag, BSTR* text) override;

protected:
    // Declares the fields of block type with Declare; a type the codec does not know declares
    // nothing.
    virtual void DeclareFields(BYTE type) = 0;
    void Declare(WORD number, DRFieldType type, LPCWSTR key);

    void* CastTo(REFIID iid) override;

private:
    struct Field {
        WORD number;
        DRFieldType type;
        LPCWSTR key;
    };
    std::vector<Field> fields_;
};

// One field as read back from a report text.
struct DRReportField {
    WORD number;
    DRFieldType type;
    DWORD value;          // for DR_BYTE, DR_WORD, DR_DWORD
    std::u16string text;  // for DR_STRING
};
struct DRReport {
    BYTE type = 0;
    std::vector<DRReportField> fields;  // in the order of the text
    const DRReportField* Find(WORD number) const;
};

// Reads a text that Encode wrote. False for anything else, with the first broken rule in
// error (and report left empty).
bool DecodeDataReport(std::u16string_view text, DRReport* report, std::string* error);
