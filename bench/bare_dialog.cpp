// The least a Qt program can do on screen: a QDialog of a given size, shown at once. It prints
// "exposed" when its first frame is painted and ends. The panel's start-up is read against it.
//
//   bare_dialog WIDTH HEIGHT
#include <QApplication>
#include <QDialog>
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
  if (argc != 3) {
    std::fprintf(stderr, "Usage: bare_dialog WIDTH HEIGHT\n");
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  QApplication app(argc, argv);
  FirstFrame dialog;
  dialog.setFixedSize(width, height);
  dialog.show();
  return app.exec();
}
