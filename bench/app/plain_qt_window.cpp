// The reference of the application's measures: a plain Qt Widgets program with one empty window, of the
// main window's size unless told otherwise. It starts, shows the window and waits; nothing else.
//   plain_qt_window [--hidden] [--size WIDTHxHEIGHT]

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool hidden = false;
    int width = 1100, height = 720;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QWidget window;
    window.setWindowTitle("Plain Qt window");
    window.resize(width, height);
    if (!hidden) window.show();
    return QApplication::exec();
}
