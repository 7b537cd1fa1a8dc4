#include "runner/RunnerLog.h"

Q_LOGGING_CATEGORY(lcRunner, "vyre.runner", QtInfoMsg)
