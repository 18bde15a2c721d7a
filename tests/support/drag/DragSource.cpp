// drag-source FILE...   A window of its own at the top left of the screen that drags FILE... as file URLs, as a file
// manager does, when a button is pressed in it, and prints the action that the receiver chose: "copy", "move" or
// "none". It goes on, since the receiver asks for the dragged data after the drop, until it is ended.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <filesystem>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle("drag-source");
        setGeometry(0, 0, 160, 160);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const auto action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        std::printf("%s\n", action == Qt::CopyAction ? "copy" : action == Qt::MoveAction ? "move" : "none");
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int index = 1; index < argc; ++index)
        // By its bytes, as a file manager gives a name that is not UTF-8.
        urls << QUrl::fromEncoded("file://" +
                                  QByteArray(std::filesystem::absolute(argv[index]).c_str()).toPercentEncoding("/"));
    DragSource source(urls);
    source.show();
    return QApplication::exec();
}
