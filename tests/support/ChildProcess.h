#pragma once
// Child processes for tests, started with fork and exec rather than QProcess
// so ThreadSanitizer stays happy in a test with threads (see TCamSim). No
// shell is involved; the child dies with the test.
#include <QStringList>

namespace testsupport {

// Starts argv[0] (looked up in PATH unless it holds a slash) with argv; env
// is "NAME=value" words (empty: ours). stdin is /dev/null, stdout goes to
// outFd and stderr to errFd (-1: /dev/null). The pid, or -1.
long SpawnProgram(const QStringList& argv, const QStringList& env, int outFd, int errFd);
// Reaps the child: true with *code (exit code, -1 when killed by a signal)
// once it has ended, false while it still runs (only when !block).
bool ReapProgram(long pid, bool block, int* code);
// Waits for the child to end by itself (SIGKILL after timeoutMs); its exit
// code, -1 when killed.
int WaitProgram(long pid, int timeoutMs);

// A TCP port on 127.0.0.1 that is free now, for a child server to listen
// on (0 when none is).
int FreeLoopbackPort();

// Starts a program; stdout and stderr go to outFd (-1: nowhere).
long StartProgram(const QStringList& argv, const QStringList& env = {}, int outFd = -1);
// SIGTERM and wait (SIGKILL after timeoutMs); its exit code, -1 when killed.
int StopProgram(long pid, int timeoutMs = 10000);

} // namespace testsupport
