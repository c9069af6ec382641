#include <QApplication>

#include "window/Form1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("tolvane");
    // Lets the desktop match the window to its entry, and so to its picture.
    QGuiApplication::setDesktopFileName("tolvane");

    tolvane::window::Form1 form;
    form.show();
    return QApplication::exec();
}
