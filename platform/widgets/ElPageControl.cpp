/*
 * Provides a page control: a QStackedWidget of pages under a flat tab strip that is drawn by hand.
 * The control keeps the pages and, beside them, a list of tab visibility with the same indexes.
 * The strip works out tab geometry from the captions and TabFont each time it needs it. Clicks,
 * arrow keys, Ctrl+Tab and the press action of assistive technology all go through
 * setActivePageIndex, which emits changing with a flag a handler can clear to veto, then emits
 * changed. A factory, installed once, gives the strip an accessible list whose child tabs are
 * created when first asked for.
 */
#include "platform/widgets/ElPageControl.h"

#include "platform/widgets/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

// The strip of flat tabs along the top of the control. It keeps no state of its own
// beyond the tab under the mouse: the control decides which page is active.
class ElTabStrip final : public QWidget
{
public:
    explicit ElTabStrip(ElPageControl *control) : QWidget(control), m_control(control)
    {
        // Mouse tracking lets moves with no button held update the hot tab, and TabFocus means
        // only Tab, not a click, gives the strip focus.
        setMouseTracking(true);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
    }

    // Only visible tabs take room; they run left to right, each its caption's width plus 2 *
    // Padding, with Gap between. For captions 50 and 30 pixels wide, the first tab is at x 0 with
    // width 70 and the second at x 71 with width 50. Tabs sit on the strip's bottom edge, and
    // hidden or out-of-range indexes give an empty rect.
    QRect tabRect(int index) const
    {
        if (index < 0 || index >= m_control->pageCount() || !m_control->isTabVisible(index))
            return {};
        const QFontMetrics metrics(m_control->TabFont);
        int x = 0;
        for (int i = 0; i < m_control->pageCount(); ++i) {
            if (!m_control->isTabVisible(i))
                continue;
            const int width = metrics.horizontalAdvance(m_control->tabCaption(i)) + 2 * Padding;
            if (i == index)
                return QRect(x, height() - m_control->TabHeight, width, m_control->TabHeight);
            x += width + Gap;
        }
        return {};
    }

    // A hidden tab has an empty rect, which contains no point, so only visible tabs are found.
    // Outside every tab the result is -1.
    int tabAt(const QPoint &pos) const
    {
        for (int i = 0; i < m_control->pageCount(); ++i) {
            if (tabRect(i).contains(pos))
                return i;
        }
        return -1;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_control->TabBkColor);
        const int active = m_control->ActivePageIndex();
        for (int i = 0; i < m_control->pageCount(); ++i) {
            const QRect r = tabRect(i);
            if (r.isEmpty())
                continue;
            const bool isActive = i == active;
            painter.fillRect(r, isActive ? m_control->ActiveTabColor : m_control->InactiveTabColor);
            painter.setPen(m_control->FlatTabBorderColor);
            // The border is drawn one pixel to the right of the tab, in the gap before the next
            // tab.
            painter.drawLine(r.topRight() + QPoint(1, 0), r.bottomRight() + QPoint(1, 0));
            painter.setFont(m_control->TabFont);
            painter.setPen(i == m_hot ? m_control->HotTrackColor : m_control->TextColor);
            painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, m_control->tabCaption(i));
            // The dotted focus frame is drawn only on the active tab, and only while the strip has
            // focus.
            if (isActive && hasFocus()) {
                painter.setPen(QPen(m_control->TextColor, 1, Qt::DotLine));
                painter.drawRect(r.adjusted(2, 3, -3, -4));
            }
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const int index = tabAt(event->position().toPoint());
        // The page may not change, since handlers of changing can veto it.
        if (index >= 0)
            m_control->setActivePageIndex(index);
    }

    void mouseMoveEvent(QMouseEvent *event) override { setHot(tabAt(event->position().toPoint())); }
    void leaveEvent(QEvent *) override { setHot(-1); }
    // Repaints so the focus frame appears or goes away.
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }

    void keyPressEvent(QKeyEvent *event) override
    {
        const int active = m_control->ActivePageIndex();
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            // At either end neighbourTab returns the active index itself, so the tabs do not wrap,
            // and setActivePageIndex ignores the unchanged index.
            m_control->setActivePageIndex(m_control->neighbourTab(active, -1));
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            m_control->setActivePageIndex(m_control->neighbourTab(active, +1));
            break;
        case Qt::Key_Home:
            // Starting at -1 and stepping forward finds the first visible tab. Starting at
            // pageCount and stepping back finds the last. With no visible tab these give -1 or
            // pageCount, which setActivePageIndex rejects.
            m_control->setActivePageIndex(m_control->neighbourTab(-1, +1));
            break;
        case Qt::Key_End:
            m_control->setActivePageIndex(m_control->neighbourTab(m_control->pageCount(), -1));
            break;
        default:
            // Keys not handled here go to QWidget, which ignores them, leaving them for the parent
            // widgets.
            QWidget::keyPressEvent(event);
        }
    }

private:
    void setHot(int index)
    {
        // Repaints only when the hot tab changes, not on every mouse move.
        if (index != m_hot) {
            m_hot = index;
            update();
        }
    }

    static constexpr int Padding = 10;
    static constexpr int Gap = 1;
    ElPageControl *m_control;
    int m_hot = -1;
};

// Assistive technology sees the strip as a list of page tabs; pressing a tab goes through
// the control like a click, so the veto holds there too.
class AccessibleTab final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // QPointer members become null when their widget is deleted, so isValid turns false and no
    // stale pointer is used. m_index is a page index, not a position among the visible tabs.
    AccessibleTab(ElTabStrip *strip, ElPageControl *control, int index)
        : m_strip(strip), m_control(control), m_index(index)
    {}

    bool isValid() const override { return m_strip && m_control && m_index < m_control->pageCount(); }
    // A tab has no QObject of its own: it is a region of the strip.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_strip ? m_strip->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_strip.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_control->tabCaption(m_index).trimmed() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_strip->tabRect(m_index);
        // Assistive technology wants screen coordinates, so the strip-relative rect is mapped to
        // global.
        return QRect(m_strip->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.selectable = true;
        s.selected = isValid() && m_control->ActivePageIndex() == m_index;
        s.invisible = !isValid() || !m_control->isTabVisible(m_index);
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // A hidden tab, or one of a hidden or refused page control, is pressed in vain.
        if (name == pressAction() && isValid() && m_control->isTabVisible(m_index) && canAct(m_control))
            m_control->setActivePageIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<ElTabStrip> m_strip;
    QPointer<ElPageControl> m_control;
    int m_index;
};

// Its children are the visible tabs in page order, so a child index and a page index differ once
// any tab is hidden.
class AccessibleTabStrip final : public QAccessibleWidget
{
public:
    explicit AccessibleTabStrip(ElTabStrip *strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}

    // Deletes every tab interface that child registered.
    ~AccessibleTabStrip() override
    {
        for (const QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(visibleTabs().size()); }

    // A tab interface is created and registered the first time it is asked for, then reused
    // through its id, keyed by page index. It is reused even after its tab is hidden and shown
    // again.
    QAccessibleInterface *child(int index) const override
    {
        const QList<int> tabs = visibleTabs();
        if (index < 0 || index >= tabs.size())
            return nullptr;
        const int page = tabs.at(index);
        if (!m_tabs.contains(page)) {
            auto *tab = new AccessibleTab(strip(), control(), page);
            m_tabs.insert(page, QAccessible::registerAccessibleInterface(tab));
        }
        return QAccessible::accessibleInterface(m_tabs.value(page));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(visibleTabs().indexOf(it.key()));
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // x and y are screen coordinates, so they are mapped into the strip before hit-testing.
        const int page = strip()->tabAt(strip()->mapFromGlobal(QPoint(x, y)));
        return page < 0 ? nullptr : child(int(visibleTabs().indexOf(page)));
    }

private:
    ElTabStrip *strip() const { return static_cast<ElTabStrip *>(widget()); }
    // The strip's parent widget is always its control, as ElTabStrip's constructor sets it.
    ElPageControl *control() const { return static_cast<ElPageControl *>(widget()->parentWidget()); }

    QList<int> visibleTabs() const
    {
        QList<int> tabs;
        for (int i = 0; i < control()->pageCount(); ++i) {
            if (control()->isTabVisible(i))
                tabs.append(i);
        }
        return tabs;
    }

    // mutable because child, a const method, fills the cache.
    mutable QHash<int, QAccessible::Id> m_tabs;
};

QAccessibleInterface *accessibleTabStripFactory(const QString &, QObject *object)
{
    // dynamic_cast is needed because ElTabStrip has no Q_OBJECT, so qobject_cast cannot recognise
    // it.
    if (auto *strip = dynamic_cast<ElTabStrip *>(object))
        return new AccessibleTabStrip(strip);
    return nullptr;
}

ElPageControl::ElPageControl(QWidget *parent)
    : QWidget(parent), m_strip(new ElTabStrip(this)), m_stack(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tabs stand on a strip two pixels taller than they are.
    m_strip->setFixedHeight(TabHeight + 2);
    layout->addWidget(m_strip);
    layout->addWidget(m_stack, 1);
    // Focusing the control focuses the strip.
    setFocusProxy(m_strip);
    // A static is initialised once per process, so the factory is installed once however many
    // controls are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleTabStripFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

ElPageControl::~ElPageControl() = default;

void ElPageControl::addPage(QWidget *page)
{
    m_stack->addWidget(page);
    // The page's tabVisible property is read only here. If the property is absent the tab is
    // visible, and later changes to the property are not seen.
    const QVariant visible = page->property("tabVisible");
    m_tabVisible.append(!visible.isValid() || visible.toBool());
    m_strip->update();
}

int ElPageControl::pageCount() const
{
    return m_stack->count();
}
QWidget *ElPageControl::page(int index) const
{
    return m_stack->widget(index);
}

QString ElPageControl::tabCaption(int index) const
{
    const QWidget *p = page(index);
    return p ? p->windowTitle() : QString();
}

bool ElPageControl::isTabVisible(int index) const
{
    return index >= 0 && index < m_tabVisible.size() && m_tabVisible.at(index);
}

void ElPageControl::setTabVisible(int index, bool visible)
{
    if (index >= 0 && index < m_tabVisible.size()) {
        m_tabVisible[index] = visible;
        m_strip->update();
    }
}

int ElPageControl::ActivePageIndex() const
{
    return m_stack->currentIndex();
}

void ElPageControl::setActivePageIndex(int index)
{
    // An invalid index, or the index of the active page, returns without emitting anything.
    if (index < 0 || index >= pageCount() || index == ActivePageIndex())
        return;
    bool allowChange = true;
    // A handler may set allowChange to false to keep the current page. If it does, neither the
    // stack nor the strip changes.
    Q_EMIT changing(this, page(index), allowChange);
    if (!allowChange)
        return;
    m_stack->setCurrentIndex(index);
    m_strip->update();
    // The selection event is sent only while an assistive technology client is listening.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(m_strip, QAccessible::Selection);
        QAccessible::updateAccessibility(&event);
    }
    Q_EMIT changed(this);
}

QRect ElPageControl::tabRect(int index) const
{
    const QRect r = m_strip->tabRect(index);
    // The strip's rect is moved into the control's coordinates, and an empty rect stays empty.
    return r.isEmpty() ? r : r.translated(m_strip->pos());
}

// Scans from from + step in the step's direction for the next visible tab, and returns from when
// there is none. With pages 0 to 3 and page 2 hidden, from 1 with step +1 gives 3, and from 3 with
// step +1 gives 3.
int ElPageControl::neighbourTab(int from, int step) const
{
    for (int i = from + step; i >= 0 && i < pageCount(); i += step) {
        if (isTabVisible(i))
            return i;
    }
    return from;
}

void ElPageControl::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Tab and Ctrl+Shift+Tab move between the visible tabs from anywhere on a page.
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+PageDown and Ctrl+PageUp do the same as Ctrl+Tab and Ctrl+Shift+Tab. Ctrl+Shift+Tab
        // arrives as Key_Backtab.
        if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_PageDown) {
            setActivePageIndex(neighbourTab(ActivePageIndex(), +1));
            return;
        }
        if (event->key() == Qt::Key_Backtab || event->key() == Qt::Key_PageUp) {
            setActivePageIndex(neighbourTab(ActivePageIndex(), -1));
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace qm
