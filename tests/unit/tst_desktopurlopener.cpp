// The desktop opener hands the URL on unchanged to the handler the desktop
// has for its scheme (here a handler registered by the test).

#include "platform/qt/DesktopUrlOpener.h"

#include <QDesktopServices>
#include <QTest>

class UrlCatcher : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void handle(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

class TestDesktopUrlOpener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handsUrlToSchemeHandler()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "handle");
        const QUrl url(QStringLiteral("https://dl.example.com/vyre/build-42.zip?os=linux#x"),
                       QUrl::StrictMode);
        DesktopUrlOpener opener;
        opener.openUrl(url);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first().toString(QUrl::FullyEncoded),
                 url.toString(QUrl::FullyEncoded));
    }
};

QTEST_MAIN(TestDesktopUrlOpener)
#include "tst_desktopurlopener.moc"
