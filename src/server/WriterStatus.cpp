/*
 * Defines the shared drive table; entries start idle, without an owner.
 */
#include "server/WriterStatus.h"

WriterStatus writerStatus[Config::maxWriters];
