// Bytes from the line, in reads of fuzzer-chosen sizes, through the framing
// filter into the picture and the texts.
#include "control/link/CamImage.h"
#include "control/link/ComFilter.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstring>

namespace {
TOCDataFilter* filter = nullptr;
TOCCamImage* image = nullptr;
std::size_t texts = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    filter = new TOCDataFilter(&app);
    image = new TOCCamImage(&app);
    image->SetDataFilter(filter);
    image->OnMessage().Set(nullptr, [](platform::TObject*, const std::string& m) { texts += m.size(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    filter->ResetPacket();
    // Each chunk: one length byte, then that many line bytes.
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t len = data[pos++];
        len = std::min(len * 4 + 1, size - pos);
        filter->ProcessBytes(data + pos, static_cast<std::uint16_t>(len));
        pos += len;
    }
    if (size > 0 && data[0] == 0xFF)
        image->ClearImage();
    return 0;
}
