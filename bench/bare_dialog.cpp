// The least a Qt program can do on screen: a QDialog of a given size, shown at once. It prints
// "exposed" when its first frame is painted and ends. The panel's start-up is read against it.
// With TEXT, the dialog shows that one line of text too: what any window with text pays for
// its fonts (fontconfig's set-up, a CJK font's loading) before its first frame.
//
//   bare_dialog WIDTH HEIGHT [TEXT]
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

class FirstFrame final : public QDialog {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    if (painted_) return;
    painted_ = true;
    std::printf("exposed\n");
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "Usage: bare_dialog WIDTH HEIGHT [TEXT]\n");
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  QApplication app(argc, argv);
  FirstFrame dialog;
  dialog.setFixedSize(width, height);
  if (argc == 4) {
    auto* label = new QLabel(QString::fromUtf8(argv[3]), &dialog);
    label->move(10, 10);
  }
  dialog.show();
  return app.exec();
}
