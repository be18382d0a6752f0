/*
 * Streams an XML document through expat and forwards start, end and character events to an
 * XmlEventHandler, refusing any document that declares entities. parse() creates the parser,
 * points every callback at one Context on its stack, then feeds the text in slices. The callbacks
 * reach the handler through that Context. onEntityDeclaration uses the Context's parser pointer to
 * stop the parse and its flag to tell parse() why it stopped.
 */
#include "platform/XmlEventReader.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace vantrel::XmlEventReader {
namespace {

struct Context {
    XML_Parser parser = nullptr;
    XmlEventHandler* handler = nullptr;
    bool refusedEntity = false;
    // One vector is reused for every element and cleared at each start tag, so a handler must copy
    // whatever it needs beyond the call.
    XmlEventHandler::Attributes attributes;
};

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<Context*>(data);
    context->attributes.clear();
    // expat passes a null-terminated array of name and value pairs, hence the step of two.
    for (const XML_Char** a = attributes; a && a[0]; a += 2) context->attributes.emplace_back(a[0], a[1]);
    context->handler->startElement(name, context->attributes);
}

void onEnd(void* data, const XML_Char* name) { static_cast<Context*>(data)->handler->endElement(name); }

void onCharacters(void* data, const XML_Char* text, int length) {
    // The text of one element may arrive over several calls, split wherever expat chooses.
    static_cast<Context*>(data)->handler->characters(std::string_view(text, static_cast<size_t>(length)));
}

// Any entity declaration stops the parse: feeds have no use for them, and they are the start of
// every entity-expansion and external-entity attack.
void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*) {
    auto* context = static_cast<Context*>(data);
    context->refusedEntity = true;
    XML_StopParser(context->parser, XML_FALSE);
}

// Never load anything external; answering failure makes the parse fail.
int onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

}  // namespace

Expected<void> parse(std::string_view document, XmlEventHandler& handler) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                         XML_ParserFree);
    if (!parser) return Error(errorDomain, 1, "The XML reader could not be started.");
    Context context;
    context.parser = parser.get();
    context.handler = &handler;
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in slices so that a document of any size fits expat's int lengths.
    constexpr size_t slice = 1 << 20;
    size_t offset = 0;
    // A do-while ensures an empty document still gets one final XML_Parse call and fails as having
    // no element. A 2.5 MiB document goes in as 1, 1 and 0.5 MiB, with only the last slice marked
    // final.
    do {
        const size_t length = std::min(slice, document.size() - offset);
        const bool last = offset + length == document.size();
        if (XML_Parse(parser.get(), document.data() + offset, static_cast<int>(length), last) != XML_STATUS_OK) {
            // The flag is checked first because stopping the parser makes XML_Parse report a
            // generic abort, which would hide the real reason.
            if (context.refusedEntity)
                return Error(errorDomain, 2, "The document declares entities, which are not accepted.");
            const XML_Error code = XML_GetErrorCode(parser.get());
            return Error(errorDomain, 3,
                         std::string("The XML is not valid: ") + XML_ErrorString(code) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser.get())) + ".");
        }
        offset += length;
    } while (offset < document.size());
    return {};
}

}  // namespace vantrel::XmlEventReader
