/*
 * Turns markup bytes into a WispNode tree by letting expat call back into a Reader. OnStart adds a
 * node and opens it, OnEnd closes it, and the other handlers refuse content the format does not
 * admit. The first broken rule is kept in the Reader and stops the parser; ParseWisp then prefers
 * that text to expat's own and hands over the tree only on success.
 */
#include "wisp.h"

#include <expat.h>

#include "pal/codepage.h"

namespace lx {
namespace {

struct Reader {
    XML_Parser parser;
    WispNode root;
    // The path from the root to the current element. The pointers stay valid because children are
    // added only to the deepest open node, so a vector that has to grow holds closed siblings
    // only.
    std::vector<WispNode*> open;
    size_t nodes = 0;
    std::string failure;  // set when a rule of ours stops the parser

    void Stop(std::string what)
    {
        // Expat can still deliver some callbacks after being stopped, so the first reason is the
        // one kept.
        if (failure.empty()) failure = std::move(what);
        XML_StopParser(parser, XML_FALSE);
    }
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    Reader& r = *static_cast<Reader*>(data);
    if (!r.failure.empty()) return;
    if (++r.nodes > kMaxWispNodes) return r.Stop("more than " + std::to_string(kMaxWispNodes) + " elements");
    // The root counts as depth 1: with 64 elements open, a 65th is refused.
    if (static_cast<int>(r.open.size()) >= kMaxWispDepth)
        return r.Stop("elements nested deeper than " + std::to_string(kMaxWispDepth));
    WispNode* node;
    if (r.open.empty()) {
        node = &r.root;
    } else {
        r.open.back()->children.emplace_back();
        node = &r.open.back()->children.back();
    }
    node->tag = name;
    node->line = static_cast<int>(XML_GetCurrentLineNumber(r.parser));
    // Expat counts columns from 0 but lines from 1.
    node->column = static_cast<int>(XML_GetCurrentColumnNumber(r.parser)) + 1;
    for (int i = 0; attributes[i] != nullptr; i += 2)
        node->attributes[attributes[i]] = pal::Utf8ToUtf16(attributes[i + 1]);
    r.open.push_back(node);
}

void OnEnd(void* data, const XML_Char*)
{
    Reader& r = *static_cast<Reader*>(data);
    if (!r.open.empty()) r.open.pop_back();
}

void OnText(void* data, const XML_Char* text, int length)
{
    Reader& r = *static_cast<Reader*>(data);
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return r.Stop("text between elements (texts belong in the \"text\" attribute)");
    }
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Reader*>(data)->Stop("document type declarations are not allowed");
}

void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*,
              const XML_Char*)
{
    static_cast<Reader*>(data)->Stop("entity declarations are not allowed");
}

}  // namespace

bool ParseWisp(std::string_view bytes, WispNode* root, std::u16string* error)
{
    auto fail = [&](int line, int column, const std::string& what) {
        *error = pal::Utf8ToUtf16(std::to_string(line) + ":" + std::to_string(column) + ": " + what);
        return false;
    };
    if (bytes.size() > kMaxWispBytes) return fail(1, 1, "file larger than " + std::to_string(kMaxWispBytes) + " bytes");

    Reader r;
    r.parser = XML_ParserCreate("UTF-8");
    if (r.parser == nullptr) return fail(1, 1, "out of memory");
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(r.parser, OnText);
    XML_SetStartDoctypeDeclHandler(r.parser, OnDoctype);
    XML_SetEntityDeclHandler(r.parser, OnEntity);
    // The size check above keeps the length within an int.
    const bool parsed = XML_Parse(r.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    // Position and error belong to the parser, so they are read before it is freed.
    const int line = static_cast<int>(XML_GetCurrentLineNumber(r.parser));
    const int column = static_cast<int>(XML_GetCurrentColumnNumber(r.parser)) + 1;
    const XML_LChar* described = XML_ErrorString(XML_GetErrorCode(r.parser));
    const std::string xmlError = described != nullptr ? described : "not well-formed";
    XML_ParserFree(r.parser);
    // Stopping the parser also makes XML_Parse fail, so this test comes first; otherwise expat's
    // text about an aborted parse would hide the real reason.
    if (!r.failure.empty()) return fail(line, column, r.failure);
    if (!parsed) return fail(line, column, xmlError);
    *root = std::move(r.root);
    return true;
}

}  // namespace lx
