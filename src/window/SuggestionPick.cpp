#include "window/SuggestionPick.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QCollator>
#include <QCompleter>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QWindow>

namespace tolvane::window {

namespace {

bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The dialog's own order for every folder the list shows: folders first, then names compared as its model
// compares them (case ignored; digits by their value where the system's collation does that). The model orders
// only the folder on show, and only once its listing has come in, so a folder typed into the box would be
// listed in the order its files lie on disc, and the dialog's own folder is at first.
class InTheDialogsOrder final : public QSortFilterProxyModel {
public:
    InTheDialogsOrder(QFileSystemModel& files, QObject* parent) : QSortFilterProxyModel(parent), m_files(files) {
        m_names.setNumericMode(true);
        m_names.setCaseSensitivity(Qt::CaseInsensitive);
        setSourceModel(&files);
        sort(0);
    }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const bool leftIsFolder = m_files.isDir(left);
        if (leftIsFolder != m_files.isDir(right)) {
            return leftIsFolder;
        }
        return m_names.compare(m_files.fileName(left), m_files.fileName(right)) < 0;
    }

private:
    QFileSystemModel& m_files;
    QCollator m_names;
};

}  // namespace

SuggestionPick::SuggestionPick(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog) {
    m_nameBox = dialog.findChild<QLineEdit*>("fileNameEdit");
    if (m_nameBox == nullptr) {
        return;
    }
    m_nameBox->installEventFilter(this);
    // Moving through the list puts each name in the box (highlighted); a click or Enter takes it (activated).
    if (QCompleter* completer = m_nameBox->completer()) {
        // The filters match names whatever their case; so do the suggestions.
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Before the list's event filter goes in: a new model has the completer put its own filter in again,
        // in front of this one.
        if (auto* files = qobject_cast<QFileSystemModel*>(completer->model())) {
            completer->setModel(new InTheDialogsOrder(*files, completer));
        }
        const auto pick = [this] { m_picked = true; };
        connect(completer, qOverload<const QString&>(&QCompleter::highlighted), this, pick);
        connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this] {
            m_picked = true;
            hideSuggestions();
        });
        if (QAbstractItemView* popup = completer->popup()) {
            popup->installEventFilter(this);
            m_suggestions = popup;
            // The list is filled again whenever the folder's listing changes (a file's details read in, the
            // folder sorted, a file added), which clears its highlighted row while the box keeps the name.
            connect(popup->model(), &QAbstractItemModel::modelReset, this, [this] { rehighlight(); });
        }
    }
    connect(m_nameBox, &QLineEdit::textEdited, this, [this] { m_picked = false; });
    // Enter in the name box can close the dialog while the list is up; the list is a window of its own and
    // would stay on screen, eating the next click.
    connect(&dialog, &QDialog::finished, this, [this] {
        m_picked = false;
        hideSuggestions();
    });
}

void SuggestionPick::prepare() {
    m_picked = false;
    m_pressedThrough = false;
    // In front of the completer's filter, which ends a press outside the list there.
    if (m_suggestions != nullptr) {
        m_suggestions->installEventFilter(this);
    }
    QPushButton* button = acceptButton();
    if (button != nullptr && button != m_button) {
        button->installEventFilter(this);
        m_button = button;
    }
}

QPushButton* SuggestionPick::acceptButton() const {
    const auto* buttons = m_dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (buttons == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

void SuggestionPick::hideSuggestions() const {
    for (QCompleter* completer : m_dialog.findChildren<QCompleter*>()) {
        if (completer->popup() != nullptr) {
            completer->popup()->hide();
        }
    }
}

void SuggestionPick::preferTheBox() const {
    // The dialog takes a selected row in its list before the box's text.
    if (const auto* list = m_dialog.findChild<QListView*>("listView")) {
        if (list->selectionModel() != nullptr) {
            list->selectionModel()->clearSelection();
        }
    }
}

bool SuggestionPick::pressOnTheButton(const QMouseEvent& press) {
    auto* popup = qobject_cast<QWidget*>(m_suggestions.data());
    if (press.button() != Qt::LeftButton || popup == nullptr || m_button == nullptr || !m_button->isVisible() ||
        !m_button->isEnabled()) {
        return false;
    }
    const QPointF global = press.globalPosition();
    const QPoint at = global.toPoint();
    if (popup->rect().contains(popup->mapFromGlobal(at)) || !m_button->rect().contains(m_button->mapFromGlobal(at))) {
        return false;
    }
    hideSuggestions();
    QMouseEvent onTheButton(QEvent::MouseButtonPress, m_button->mapFromGlobal(global), global, press.button(),
                            press.buttons(), press.modifiers(), press.pointingDevice());
    QCoreApplication::sendEvent(m_button, &onTheButton);
    // Qt hands the release after a press that closed a list to no widget: the button is given it here. It comes
    // to the closed list's window under X, which sends it where the press went, and to the dialog's elsewhere.
    for (QWindow* window : {popup->windowHandle(), m_dialog.windowHandle()}) {
        if (window != nullptr) {
            window->installEventFilter(this);
        }
    }
    m_pressedThrough = true;
    return true;
}

void SuggestionPick::releaseOnTheButton(const QMouseEvent& release) {
    m_pressedThrough = false;
    if (m_button == nullptr || release.button() != Qt::LeftButton) {
        return;
    }
    const QPointF global = release.globalPosition();
    QMouseEvent onTheButton(QEvent::MouseButtonRelease, m_button->mapFromGlobal(global), global, release.button(),
                            release.buttons(), release.modifiers(), release.pointingDevice());
    QCoreApplication::sendEvent(m_button, &onTheButton);
}

void SuggestionPick::rehighlight() const {
    auto* popup = qobject_cast<QAbstractItemView*>(m_suggestions.data());
    QCompleter* completer = m_nameBox != nullptr ? m_nameBox->completer() : nullptr;
    if (!holdsPick() || popup == nullptr || completer == nullptr || popup->currentIndex().isValid()) {
        return;
    }
    const auto* rows = qobject_cast<const QAbstractProxyModel*>(popup->model());
    if (rows == nullptr) {
        return;
    }
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, completer->completionColumn());
        if (completer->pathFromIndex(rows->mapToSource(index)) == m_nameBox->text()) {
            popup->setCurrentIndex(index);
            return;
        }
    }
}

bool SuggestionPick::holdsPick() const {
    return m_picked && m_nameBox != nullptr && !m_nameBox->text().isEmpty();
}

bool SuggestionPick::eventFilter(QObject* watched, QEvent* event) {
    // Only these events matter here, and none comes while a watched widget is being destroyed, when even looking
    // at the pointers below would treat a bare QObject as the widget it was.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::EnabledChange && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonRelease) {
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        if (m_pressedThrough && watched->isWindowType()) {
            releaseOnTheButton(*static_cast<const QMouseEvent*>(event));
        }
        // Qt still sees the release: it ends the closed list's hold on the mouse.
        return false;
    }
    if (watched == m_button) {
        if (event->type() == QEvent::EnabledChange && !m_button->isEnabled() && holdsPick()) {
            // Not from inside the dialog's own change of the button.
            QMetaObject::invokeMethod(
                m_button,
                [button = m_button] {
                    if (button != nullptr) {
                        button->setEnabled(true);
                    }
                },
                Qt::QueuedConnection);
        } else if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) && holdsPick()) {
            preferTheBox();
        }
        return false;
    }
    if (watched == m_suggestions && type == QEvent::MouseButtonPress) {
        return pressOnTheButton(*static_cast<const QMouseEvent*>(event));
    }
    if ((watched == m_nameBox || watched == m_suggestions) && isEnter(event)) {
        const auto* popup = qobject_cast<QAbstractItemView*>(m_suggestions);
        if (watched == m_suggestions && popup != nullptr && popup->currentIndex().isValid()) {
            // The row under the cursor is the pick, as Qt's own Enter would take it (moving there with the keys
            // has put it in the box already; the mouse resting on it has not).
            m_picked = true;
            QCompleter* completer = m_nameBox->completer();
            const auto* rows =
                completer != nullptr ? qobject_cast<const QAbstractProxyModel*>(popup->model()) : nullptr;
            if (rows != nullptr) {
                m_nameBox->setText(completer->pathFromIndex(rows->mapToSource(popup->currentIndex())));
            }
        }
        if (!holdsPick()) {
            return false;
        }
        hideSuggestions();
        preferTheBox();
        // Through QDialog, where accept() is public; the dialog still checks the name its own way.
        static_cast<QDialog&>(m_dialog).accept();
        return true;
    }
    return false;
}

}  // namespace tolvane::window
