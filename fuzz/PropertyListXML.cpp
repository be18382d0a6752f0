// The XML property-list reader on arbitrary bytes: it must return a value or an error, never crash,
// hang or read out of bounds. A value it accepts must also survive the XML writer.
#include <cstddef>
#include <cstdint>

#include "platform/PropertyList.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = plist::readXML(std::string_view(reinterpret_cast<const char*>(data), size));
    if (value) (void)plist::writeXML(*value);
    return 0;
}
