#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Burnmate");
    QMainWindow window;
    window.setWindowTitle("Corvane Flash Memory Programmer");
    window.show();
    return app.exec();
}
