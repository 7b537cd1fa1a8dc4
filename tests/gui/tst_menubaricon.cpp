// The tray icon: the brand image stretched into 18 x 18 in full colour, or the
// application's icon when the file is missing or damaged.

#include "app/MenuBarIcon.h"
#include "panel/PanelIcons.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A single flat colour makes an icon's origin readable from one pixel: blue stands for the
// application's icon throughout these tests.
QIcon solidIcon(QColor colour)
{
    QPixmap pm(32, 32);
    pm.fill(colour);
    return QIcon(pm);
}

QImage at(const QIcon &icon, int side)
{
    return icon.pixmap(QSize(side, side)).toImage();
}

} // namespace

// Each test puts some state of the brand file into m_dir, calls makeMenuBarIcon() on that folder
// and judges the result by its pixels. Blue means the fallback was taken, another colour that the
// brand image was.
class TestMenuBarIcon : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString brandPath() const { return QDir(m_dir.path()).filePath(kBrandIconFile); }

    // Replaces whatever file the path held. A failed check here marks the test as failed but
    // returns only from this helper, so the caller runs on.
    void writeBrand(const QByteArray &bytes)
    {
        QFile::remove(brandPath());
        QFile f(brandPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Encodes in memory, so a test can cut the bytes short before they reach the disk.
    static QByteArray png(const QImage &image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

private Q_SLOTS:
    // Runs before every data row. Both removals are needed, because one test leaves a directory at
    // the brand path and QFile::remove() does not delete directories. The blue icon is set again
    // because another test clears it.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(brandPath()).removeRecursively();
        QFile::remove(brandPath());
        QGuiApplication::setWindowIcon(solidIcon(Qt::blue));
    }

    void brandImageFillsBothSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger, square") << QSize(300, 300);
        QTest::newRow("smaller") << QSize(4, 4);
        QTest::newRow("exact") << QSize(18, 18);
        QTest::newRow("wide") << QSize(90, 10);
        QTest::newRow("tall") << QSize(7, 70);
    }
    void brandImageFillsBothSizes()
    {
        QFETCH(QSize, size);
        // Left half red, right half green: stretching keeps the halves, letterboxing would not
        // fill.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // Subtracting the half keeps odd widths covered: 7 gives a right part starting at 3 and 4
        // wide. The temporary painter ends with this statement, before the image is encoded.
        QPainter(&image).fillRect(
            QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::green);
        writeBrand(png(image));

        const QIcon icon = makeMenuBarIcon(m_dir.path());
        QVERIFY(!icon.isMask());
        QVERIFY(icon.availableSizes().contains(QSize(18, 18)));
        QVERIFY(icon.availableSizes().contains(QSize(36, 36)));
        for (int side : {18, 36}) {
            const QImage out = at(icon, side);
            QCOMPARE(out.size(), QSize(side, side));
            // The samples lie near the outer edges, away from the middle, where scaling may blend
            // red and green.
            QCOMPARE(out.pixelColor(1, side / 2), QColor(Qt::red));
            QCOMPARE(out.pixelColor(side - 2, side / 2), QColor(Qt::green));
            // Keeping the proportions would fail here: 90 x 10 fitted into 18 x 18 covers just 2
            // rows and leaves the top and bottom transparent.
            for (int x : {0, side / 2, side - 1}) {
                QCOMPARE(out.pixelColor(x, 0).alpha(), 255);
                QCOMPARE(out.pixelColor(x, side - 1).alpha(), 255);
            }
        }
    }

    void translucentBrandKeepsItsAlpha()
    {
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 0, 128));
        writeBrand(png(image));
        const QImage out = at(makeMenuBarIcon(m_dir.path()), 18);
        // Scaling may round the alpha slightly, hence the tolerance of 2. The red below must stay
        // at 255, so the colour is not darkened by its transparency.
        QVERIFY(qAbs(out.pixelColor(9, 9).alpha() - 128) <= 2);
        QCOMPARE(out.pixelColor(9, 9).red(), 255);
    }

    void unusableFilesGiveTheApplicationIcon_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const QByteArray good = png(image);
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("empty file") << QByteArray("");
        QTest::newRow("garbage") << QByteArray("definitely not an image");
        QTest::newRow("png signature, broken body")
            << QByteArray::fromHex("89504e470d0a1a0a0000000d494844527878");
        QTest::newRow("truncated png") << good.left(good.size() / 2);
    }
    void unusableFilesGiveTheApplicationIcon()
    {
        QFETCH(QByteArray, bytes);
        // The row's name, not its bytes, decides whether a file is written; init() has already
        // removed the previous one.
        if (QByteArray(QTest::currentDataTag()) != "missing")
            writeBrand(bytes);
        const QImage out = at(makeMenuBarIcon(m_dir.path()), 18);
        QCOMPARE(out.size(), QSize(18, 18));
        QCOMPARE(out.pixelColor(9, 9), QColor(Qt::blue));
        QCOMPARE(out.pixelColor(0, 0), QColor(Qt::blue));
    }

    // The path exists but cannot be read as an image, so a check for existence alone would not be
    // enough.
    void directoryInPlaceOfTheFile()
    {
        QVERIFY(QDir().mkpath(brandPath()));
        QCOMPARE(at(makeMenuBarIcon(m_dir.path()), 18).pixelColor(9, 9), QColor(Qt::blue));
    }

    void withoutAnyApplicationIconADrawnOneIsUsed()
    {
        // With a null window icon there is nothing to fall back on, yet both the tray icon and
        // applicationIcon() must still give something visible.
        QGuiApplication::setWindowIcon(QIcon());
        const QIcon icon = makeMenuBarIcon(m_dir.path());
        const QImage out = at(icon, 18);
        QCOMPARE(out.size(), QSize(18, 18));
        QVERIFY(out.pixelColor(9, 9).alpha() > 0);
        QVERIFY(!applicationIcon().isNull());
    }

    void shippedBrandImage()
    {
        // The build copies the resources next to the executable's layout.
        const QImage shipped = loadBrandImage(applicationResourcesDir());
        QVERIFY2(!shipped.isNull(), qPrintable(applicationResourcesDir()));
        QCOMPARE(shipped.size(), QSize(64, 64));
        // Compared with the source tree's copy pixel by pixel, so a stale or altered copy in the
        // build is noticed.
        QCOMPARE(shipped, loadBrandImage(QStringLiteral(VYRE_SOURCE_DIR "/resources")));
        QVERIFY(shipped.hasAlphaChannel());
        const QImage out = at(makeMenuBarIcon(applicationResourcesDir()), 18);
        // Anything but blue shows that the shipped file was used and not the application's icon.
        QVERIFY(out.pixelColor(9, 9) != QColor(Qt::blue));
        QVERIFY(out.pixelColor(9, 9).alpha() > 0);
    }
};

QTEST_MAIN(TestMenuBarIcon)
#include "tst_menubaricon.moc"
