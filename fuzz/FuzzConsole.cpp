// Camera texts on the terminal, in text and hex mode, on a small screen.
#include "app/Console.h"

#include <QApplication>
#include <cstdint>

namespace {
QWidget* host = nullptr;   // lives as long as the process, like the application
TOCConsole* console = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    host = new QWidget;
    console = new TOCConsole(host);
    console->resize(300, 120);
    host->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    console->SetHexMode(mode & 1);
    console->SetCRtoCRLF(mode & 2);
    if (mode & 4)
        console->resize(40 + (mode >> 3) * 10, 20 + (mode >> 4) * 15);
    console->Write(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
