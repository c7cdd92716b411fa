// Not a test: the program behind scripts/explore_screenshot.sh. Opens an APK in the
// Explore view on whatever display it is given, shows one of its tabs and saves a picture.
#include "inspector/explore_view.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 4) {
        QTextStream(stderr) << "usage: explore_screenshot APK TAB OUT.png (TAB: 0 files, 1 code, 2 resources, 3 XML)\n";
        return 2;
    }
    QVExploreView view;
    view.resize(1100, 760);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    view.open(QString::fromLocal8Bit(argv[1]));
    if (!QTest::qWaitFor([&view] { return view.pending() == 0; }, 300000)) {
        QTextStream(stderr) << "explore_screenshot: the APK was not read\n";
        return 1;
    }
    view.tabs()->setCurrentIndex(QString::fromLatin1(argv[2]).toInt());
    for (QTreeWidget *tree : {view.filesTree(), view.dexTree()})
        if (tree->topLevelItemCount() > 0)
            tree->topLevelItem(0)->setExpanded(true);
    QCoreApplication::processEvents();
    if (!view.grab().toImage().save(QString::fromLocal8Bit(argv[3]))) {
        QTextStream(stderr) << "explore_screenshot: cannot write " << argv[3] << '\n';
        return 1;
    }
    return 0;
}
