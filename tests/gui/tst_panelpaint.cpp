// The panel's widgets keep what they drew as images: drawing from them gives
// the pixels direct drawing gives, and every change that alters the drawing
// makes them draw anew, never show an image that no longer fits.

#include "common/PanelFixtures.h"
#include "panel/ElidedLabel.h"
#include "panel/PaintCache.h"
#include "panel/PanelActions.h"
#include "panel/PanelButton.h"
#include "panel/PanelDivider.h"
#include "panel/RunnerMenuView.h"
#include "panel/TargetsMenuButton.h"
#include "panel/WrappingLabel.h"

#include <QFrame>
#include <QTest>

namespace {

using fixtures::NoActions;

// Grabs the panel's widgets as images and compares them pixel by pixel. The whole panel is drawn
// with PaintCache off and then twice with it on, and the counter of images made tells whether the
// second drawing reused the first one's. For single widgets, a Kind picks what makeWidget builds
// and a Change picks what apply does to it: a widget that has already been drawn is changed and
// must then look like a new one changed before its first drawing. The divider is compared with a
// plain QFrame line in the same way.
enum class Kind { WrappingText, ElidedText, Button, TargetsButton };
// Pressed may be paired only with the two button kinds and ElideMode only with the elided label,
// because apply casts for these without checking. The other changes fit all four kinds.
enum class Change { Text, Width, Palette, Disabled, Font, Pressed, ElideMode };

// After the tick there is no space left to break at, which makes the text a hard case both for
// wrapping and for shortening in the middle.
const QString kLong = QStringLiteral(
    "Registered ✓ /home/someone/Library/VYREMissionsAFolderNameWithoutSpaces/and/more");

// Two calls with the same kind give widgets with the same text and settings, which the comparison
// of a used and a fresh one rests on. The parent owns the result.
QWidget *makeWidget(Kind kind, QWidget *parent)
{
    switch (kind) {
    case Kind::WrappingText: {
        auto *label = new WrappingLabel(parent);
        label->setText(kLong);
        return label;
    }
    case Kind::ElidedText: {
        auto *label = new ElidedLabel(Qt::ElideMiddle, parent);
        label->setText(kLong);
        return label;
    }
    case Kind::Button: {
        auto *button = new PanelButton(parent);
        button->setText(QStringLiteral("Start runner"));
        return button;
    }
    case Kind::TargetsButton: {
        auto *button = new TargetsMenuButton(parent);
        button->setSummary(QStringLiteral("Claude Desktop, Windsurf, and more"));
        return button;
    }
    }
    // Reached only for a value outside the enum, as each kind returns above.
    return nullptr;
}

// Tries each class in turn, since they are handled here without a common way to set the text. The
// targets button is tested before the plain button so that its text goes through setSummary even
// if it would pass the later cast as well.
void setText(QWidget *widget, const QString &text)
{
    if (auto *l = qobject_cast<WrappingLabel *>(widget))
        l->setText(text);
    else if (auto *l = qobject_cast<ElidedLabel *>(widget))
        l->setText(text);
    else if (auto *b = qobject_cast<TargetsMenuButton *>(widget))
        b->setSummary(text);
    else if (auto *b = qobject_cast<PanelButton *>(widget))
        b->setText(text);
}

// Run on both the used and the fresh widget, so each change must lead to the same state whether or
// not the widget has been drawn before.
void apply(Change change, QWidget *widget)
{
    switch (change) {
    case Change::Text:
        setText(widget, QStringLiteral("Stop"));
        break;
    case Change::Width:
        // Relative to the present width: a widget 300 wide becomes 230, and its height stays. It
        // therefore has to run after the geometry is set.
        widget->resize(widget->width() - 70, widget->height());
        break;
    case Change::Palette: {
        QPalette p = widget->palette();
        // Sets the text colours of both labels and buttons along with the button face, so that the
        // change shows on each kind. Without a colour group, setColor applies to the active,
        // inactive and disabled groups alike.
        for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Button})
            p.setColor(role, QColor(200, 30, 30));
        widget->setPalette(p);
        break;
    }
    case Change::Disabled:
        widget->setEnabled(false);
        break;
    case Change::Font: {
        QFont f = widget->font();
        f.setBold(true);
        widget->setFont(f);
        break;
    }
    case Change::Pressed:
        // Only the pressed look is wanted: setDown emits neither pressed nor clicked, so no action
        // or menu is started.
        static_cast<QAbstractButton *>(widget)->setDown(true);
        break;
    case Change::ElideMode:
        // makeWidget starts with ElideMiddle, so this moves the cut from the middle of the text to
        // its end.
        static_cast<ElidedLabel *>(widget)->setElideMode(Qt::ElideRight);
        break;
    }
}

/// A window of the panel's background with room for two widgets side by side.
std::unique_ptr<QWidget> window()
{
    auto w = std::make_unique<QWidget>();
    w->resize(700, 120);
    w->show();
    // Only warns, because the QVERIFY macros return without a value and cannot be used in a
    // function that returns a pointer.
    if (!QTest::qWaitForWindowExposed(w.get()))
        qWarning("window not exposed");
    return w;
}

QImage grabbed(QWidget *widget)
{
    // Puts both sides of a comparison into one format without an alpha channel, so that only size
    // and colours count.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Lets the two enums be used as test data columns. The macro specialises a Qt template and so has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Change)

class TestPanelPaint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole panel, drawn with and without the kept images: the same pixels.
    void panelDrawsTheSameFromImages_data()
    {
        QTest::addColumn<bool>("longTexts");
        QTest::newRow("launch") << false;
        QTest::newRow("long wrapping and shortened texts") << true;
    }
    // Three grabs of one unchanged view: one drawn directly, one that fills the cache and one that
    // draws from it. Comparing both later ones with the first covers making an image as well as
    // using it again.
    void panelDrawsTheSameFromImages()
    {
        QFETCH(bool, longTexts);
        PanelState s = fixtures::launchPanelState();
        if (longTexts) {
            s.pairingStatus = QStringLiteral("Registered ✓\nclaude-desktop: ok\n") + kLong;
            s.runnerLaneLabel = QStringLiteral("/home/someone/") + QString(80, u'x') +
                                QStringLiteral("/VYRE Missions");
        }
        NoActions actions;
        RunnerMenuView view(actions, QString());
        view.setContent(buildPanelContent(s));
        // Takes the full content height so that no row is cut off; a row outside the view would be
        // neither drawn nor counted.
        view.resize(RunnerMenuView::kWidth, view.contentHeight());
        PaintCache::setEnabled(view, false); // nothing is kept while the window first shows
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QImage direct = grabbed(&view);
        PaintCache::setEnabled(view, true);
        // The counter belongs to PaintCache as a whole and not to one view, so only differences
        // from a starting value mean something.
        const quint64 before = PaintCache::imagesMade();
        const QImage first = grabbed(&view);
        const quint64 made = PaintCache::imagesMade() - before;
        // Every label and button drew into an image...
        QVERIFY2(made >= 8, qPrintable(QString::number(made)));
        const QImage again = grabbed(&view);
        // ... and the next drawing used them.
        QCOMPARE(PaintCache::imagesMade() - before, made);
        QCOMPARE(first, direct);
        QCOMPARE(again, direct);
    }

    // After each change the widget looks exactly like one made in that state.
    void changesAreDrawn_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Change>("change");
        const std::pair<const char *, Kind> kinds[] = {{"wrapping", Kind::WrappingText},
                                                       {"elided", Kind::ElidedText},
                                                       {"button", Kind::Button},
                                                       {"targets", Kind::TargetsButton}};
        const std::pair<const char *, Change> changes[] = {{"text", Change::Text},
                                                           {"width", Change::Width},
                                                           {"palette", Change::Palette},
                                                           {"disabled", Change::Disabled},
                                                           {"font", Change::Font}};
        // Four kinds times five changes give 20 rows; the three added below are changes that only
        // some kinds have.
        for (const auto &[kindName, kind] : kinds) {
            for (const auto &[changeName, change] : changes)
                QTest::addRow("%s, %s", kindName, changeName) << kind << change;
        }
        QTest::newRow("button, pressed") << Kind::Button << Change::Pressed;
        QTest::newRow("targets, pressed") << Kind::TargetsButton << Change::Pressed;
        QTest::newRow("elided, elide mode") << Kind::ElidedText << Change::ElideMode;
    }
    void changesAreDrawn()
    {
        QFETCH(Kind, kind);
        QFETCH(Change, change);
        auto w = window();
        QWidget *used = makeWidget(kind, w.get());
        used->setGeometry(10, 10, 300, 60);
        used->show();
        const quint64 before = PaintCache::imagesMade();
        const QImage original = grabbed(used);
        // Exactly one image: none would mean that the widget draws directly, and the check after
        // the change would then say nothing about a stale image.
        QCOMPARE(PaintCache::imagesMade(), before + 1); // drawn from an image

        apply(change, used);
        QWidget *fresh = makeWidget(kind, w.get());
        fresh->setGeometry(350, 10, 300, 60);
        // Changed before it is shown or grabbed, so it holds no image of the earlier state and
        // serves as the reference.
        apply(change, fresh);
        fresh->show();
        const QImage changed = grabbed(used);
        // Without this, a change with no visible effect would pass the next comparison even if the
        // old image were still in use.
        QVERIFY(changed != original); // the change shows at all
        QCOMPARE(changed, grabbed(fresh));
    }

    // The divider's filled rows are the sunken line the style draws.
    void dividerIsTheStyleLine_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("disabled");
        for (const int height : {2, 3, 4, 7})
            QTest::addRow("height %d", height) << height << false;
        QTest::newRow("disabled") << 3 << true;
    }
    // The QFrame is the reference: with the same size and enabled state, the divider must give the
    // same pixels in whatever style is running.
    void dividerIsTheStyleLine()
    {
        QFETCH(int, height);
        QFETCH(bool, disabled);
        auto w = window();
        auto *divider = new PanelDivider(w.get());
        auto *frame = new QFrame(w.get());
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        // The casts give both entries the one type that a braced list in a range loop needs.
        for (QWidget *line : {static_cast<QWidget *>(divider), static_cast<QWidget *>(frame)}) {
            line->setFixedSize(296, height);
            line->setEnabled(!disabled);
            line->show();
        }
        // Moves the reference clear of the divider, which stays at the top and is at most 7 high,
        // so that the two do not overlap.
        frame->move(0, 50);
        QCOMPARE(grabbed(divider), grabbed(frame));
        // To assistive technology and inspection it is the same frame.
        QCOMPARE(divider->metaObject(), &QFrame::staticMetaObject);
    }
};

QTEST_MAIN(TestPanelPaint)
#include "tst_panelpaint.moc"
