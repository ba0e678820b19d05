// skyloom: the desktop program of the wireless camera.
#include "app/View.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunSkyloom();
}
