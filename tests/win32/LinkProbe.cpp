// The camera link's shared sources on the Win32 services, for the Wine tests:
//   link-probe PORT BAND FILE.bmp
// opens Port PORT (1..8) as a panel does, selects BAND (1..16), asks for one
// picture, waits until it has ended (timers, the receive notifications of the
// serial event thread and the command's wait all run on this main thread),
// saves it with SaveToFile and prints "complete" or "incomplete N connected"
// ("closed" once the device went away; N cells missing) and the texts that came. Exit codes: 0 a complete picture saved,
// 2 bad arguments, 3 the port did not open, 5 incomplete or none within 10 s,
// 6 the file was not written.
#include "control/PixwellLinks.h"
#include "platform/MessageLoop.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

struct TEnd : TOCCamPicture::TListener {
    bool ended = false;
    bool complete = false;
    int missing = 0;
    void PictureChange(int) override {}
    void PictureEnd(bool c, int m) override
    {
        ended = true;
        complete = c;
        missing = m;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const int port = std::atoi(argv[1]);
    const int band = std::atoi(argv[2]);
    if (port < 1 || port > 8 || band < 1 || band > 16)
        return 2;
    try {
        const int self = 0;   // what the bindings name
        int changes = 0;
        TPixwellPanelLink panel(
            &self, [&](platform::TObject* sender) { changes += TPixwellPanelLink::IsImage(sender) ? 1 : 0; },
            [](platform::TObject*, const std::string& text) { std::printf("text %s\n", text.c_str()); });
        panel.OpenPort(TComPort(port - 1));
        if (!panel.Connected()) {
            std::printf("not connected\n");
            return 3;
        }
        panel.SelectChannel(TOCChannel(band - 1));
        TEnd end;
        TPixwellLinks::Instance()->Picture()->AddListener(&end);
        panel.SingleCapture();
        platform::WaitMessages(10000, [&] { return end.ended; });
        TPixwellLinks::Instance()->Picture()->RemoveListener(&end);
        if (!end.ended || !end.complete) {
            std::printf("incomplete %d %s\n", end.ended ? end.missing : -1,
                        panel.Connected() ? "connected" : "closed");
            return 5;
        }
        panel.SaveToFile(argv[3]);
        std::printf("complete changes %s\n", changes > 0 ? "seen" : "none");
        panel.ClosePort();
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 6;
    }
    return 0;
}
