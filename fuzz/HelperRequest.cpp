// The helper's request decoder on arbitrary frame bodies, as a connecting client could send them:
// it must decode or refuse, never crash, hang or read out of bounds. A request it accepts must come
// back unchanged through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/PrivilegedHelperProtocol.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Protocol = PrivilegedHelperProtocol;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto request = Protocol::decodeRequest(body);
    if (request) {
        auto again = Protocol::decodeRequest(Protocol::encodeRequest(*request));
        if (!again || !(*again == *request)) std::abort();
    }
    // The client's side of the same frames.
    (void)Protocol::decodeRemovalReply(body);
    (void)Protocol::decodeVersionReply(body);
    return 0;
}
