#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    const QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Orvane");
    window.resize(1180, 780);
    window.show();
    return QApplication::exec();
}
