#include "platform/widgets/TaskbarButton.h"

namespace qm {

// The desktop names the program's button from its desktop entry: nothing to make.
struct TaskbarButton::Owner
{};

TaskbarButton::TaskbarButton(QWidget *, const QString &) {}

TaskbarButton::~TaskbarButton() = default;

} // namespace qm
