// skyloom: the desktop program of the wireless camera.
#include "app/View.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    // Asking for the help or the version needs no display; the application
    // object of a desktop program does (and it takes Qt's own options out).
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    for (const QString& a : args.mid(1)) {
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("-?")
            || a == QLatin1String("--help-all") || a == QLatin1String("--version") || a == QLatin1String("-v"))
            if (const std::optional<int> code = AnswerCommandLine(args))
                return *code;
    }
    QApplication app(argc, argv);
    return RunSkyloom();
}
