/*
 * Defines the category that lcApp refers to; its QtInfoMsg threshold drops debug lines unless a
 * logging rule enables them.
 */
#include "app/AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "vyre.app", QtInfoMsg)
