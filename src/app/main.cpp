/*
 * Starts Qt, shows a bare Oxbrill main window at 1100 by 720 (never smaller than 980 by 680) and
 * runs the event loop until it quits.
 */
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Oxbrill");
  QMainWindow window;
  window.setWindowTitle("Oxbrill");
  window.setMinimumSize(980, 680);
  window.resize(1100, 720);
  window.show();
  return app.exec();
}
