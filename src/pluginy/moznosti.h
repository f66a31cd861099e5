#pragma once
// The host's options: time-outs, how processes are made, the log, the settings file.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platforma/proces.h"
#include "platforma/strazca.h"
#include "zaklad/loger.h"

namespace pluginy {

using Trvanie = std::chrono::nanoseconds;

// Makes the description of every process the host starts: the executable's path and its
// arguments.
using VyrobaProcesu = std::function<std::unique_ptr<platforma::Proces>(
    const std::string& program, const std::vector<std::string>& argumenty)>;

struct Moznosti {
  Trvanie Info = std::chrono::seconds(5);           // the `--info` call
  Trvanie Identify = std::chrono::seconds(20);      // "identify"
  Trvanie Op = std::chrono::seconds(5);             // "nastav", "zdroj", client operations
  Trvanie Ping = std::chrono::seconds(2);           // one "ping"
  Trvanie PingInterval = std::chrono::seconds(2);   // period of the supervising loop
  Trvanie Grace = std::chrono::seconds(3);          // after closing standard input, before a kill
  Trvanie PauzaRestartu = std::chrono::seconds(1);  // unit of the pause before a restart
  VyrobaProcesu Prikaz;
  std::shared_ptr<zaklad::Loger> Log;
  std::string KonfigCesta;  // pluginy.json; empty: no settings file
  // The watcher that kills the plug-ins' process groups when the host dies; set by Otvor.
  std::shared_ptr<platforma::Strazca> job;
};

// The defaults: the time-outs above, the platform's processes, a discarding logger.
Moznosti Predvolene();

}  // namespace pluginy
