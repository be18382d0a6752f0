#pragma once
// An event-driven XML reader for documents from the network (update feeds). It is strict about
// what it will do for a document: nothing external is ever fetched or opened, and a document that
// declares entities of its own (the way "billion laughs" bombs and external-entity tricks begin)
// is refused outright. Work is linear in the input; nesting depth costs no stack.

#include <string_view>
#include <utility>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

class XmlEventHandler {
public:
    using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;  // name, value
    virtual ~XmlEventHandler() = default;
    // Element names as written, prefix included ("sparkle:channel"); no namespace processing.
    virtual void startElement(std::string_view name, const Attributes& attributes) = 0;
    virtual void characters(std::string_view text) = 0;
    virtual void endElement(std::string_view name) = 0;
};

namespace XmlEventReader {

inline constexpr const char* errorDomain = "Vantrel.xml";

// Feeds the events of `document` to `handler`. Fails (domain above) for malformed XML, invalid
// UTF-8, any entity declaration, or a reference to an undeclared entity; events already delivered
// stay delivered.
Expected<void> parse(std::string_view document, XmlEventHandler& handler);

}  // namespace XmlEventReader
}  // namespace vantrel
