// lumvane-server: the share service. See server/README.md.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "options.h"
#include "service.h"

int main(int argc, char** argv) {
  lumvane::Options options;
  try {
    options = lumvane::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "lumvane-server: " << e.what() << "\n\n" << lumvane::usage_text();
    return 2;
  }
  if (options.show_help) {
    std::cout << lumvane::usage_text();
    return 0;
  }

  // Each open connection takes a descriptor: allow as many as the system lets us.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // Signals go to one waiting thread, which stops the service cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // from main itself, when the service ended first
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    lumvane::Service service(options);
    int port = service.bind();
    std::string host = options.listen_host.find(':') != std::string::npos ? "[" + options.listen_host + "]"
                                                                          : options.listen_host;
    std::printf("lumvane-server listening on http://%s:%d (data in %s)\n", host.c_str(), port,
                options.data_dir.c_str());
    std::fflush(stdout);
    std::thread waiter([&service, signals] {
      int signal = 0;
      sigwait(&signals, &signal);
      if (signal != SIGUSR1) service.stop();
    });
    service.run();
    kill(getpid(), SIGUSR1);
    waiter.join();
  } catch (const std::exception& e) {
    std::cerr << "lumvane-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
