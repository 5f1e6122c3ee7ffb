// The stand-in's wire format: the frame buffer cutting a byte stream into
// frames, and the reader taking words, floats, texts and blocks from them.
//
// Input: the byte stream; the low bits of each frame's first word choose the
// order of reads, as a client's operations do.

#include <cstdint>
#include <vector>

#include "wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace standin::wire;
    FrameBuffer buffer;
    // Arrives in two pieces, as from a socket.
    buffer.append(data, size / 2);
    buffer.append(data + size / 2, size - size / 2);
    std::vector<std::uint8_t> payload;
    try {
        while (buffer.next(payload)) {
            FrameReader in(payload.data(), payload.size());
            try {
                std::uint32_t plan = in.word();
                for (int i = 0; i < 16 && !in.atEnd(); ++i, plan >>= 2) {
                    switch (plan & 3) {
                        case 0: (void)in.word(); break;
                        case 1: (void)in.real(); break;
                        case 2: (void)in.text(); break;
                        case 3: (void)in.block(); break;
                    }
                }
            } catch (const WireError&) {
                // A short frame: the stand-in drops the client.
            }
        }
    } catch (const WireError&) {
        // An announced frame beyond the limit: likewise.
    }
    return 0;
}
