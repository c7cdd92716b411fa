#pragma once

#include <sys/types.h>

// Ends the process groups of our tools when this process ends in any way, a SIGKILL
// included: no tool outlives the window or the command that started it. A small guard
// process, forked on first use, holds one end of a socket whose other end only this
// process has; when the socket closes, the guard stops every group still adopted
// (SIGTERM, a second's grace, then SIGKILL) and exits. Any thread.
class QVChildGuard
{
public:
    // The group of a child started in a group or session of its own; released again once
    // the child has been reaped, so that a number the system hands out anew is never
    // signalled.
    static void adopt(pid_t group);
    // Starts the guard now, before a child that adopt() will name exists: a death between
    // a child's start and its adoption then leaves only that instant uncovered.
    static void prepare();
    static void release(pid_t group);
    // The guard's process id, -1 before the first adoption or when it could not start.
    static pid_t guardPid();
};
