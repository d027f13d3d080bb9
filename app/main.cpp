// Process entry of KJ_ZiraviRirov. The program has no loop of its own: after start-up it serves
// its user-interface thread's message queue, which carries the accounting application's callbacks
// and the forms' events, until something asks it to end.
#include <pthread.h>

#include <csignal>
#include <thread>

#include "platform/win/message_queue.h"

int main() {
  // SIGINT and SIGTERM end the program through its own queue, like a close request, so that
  // nothing is cut off in the middle of a handler. They are blocked before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto ui = platform::win::MessageQueue::ForCurrentThread();
  std::thread([ui, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    ui->Quit(0);
  }).detach();

  return ui->Run();
}
