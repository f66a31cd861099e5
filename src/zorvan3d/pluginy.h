#pragma once
// What start-up prepares for the plug-in host: the plug-in folder and the plug-in log.
#include <memory>
#include <string>

#include "pluginy/host.h"
#include "zaklad/loger.h"

namespace zorvan3d {

// "plugins" beside the executable when it exists and is a folder; "" otherwise.
std::string adresarPluginov(const std::string& exeDir);

// The logger of "pluginy.log" in the settings folder (appended to, created 0644 when missing),
// each line prefixed with the local date and time; a discarding logger when there is no settings
// folder or the file cannot be opened.
std::shared_ptr<zaklad::Loger> logPluginov();

// The plug-in host over "plugins" beside the executable, with the host's defaults, the plug-in
// log and the settings store pluginy.json; nullptr without that folder or when it cannot be
// listed.
std::unique_ptr<pluginy::Host> otvorPluginy(const std::string& exeDir);

}  // namespace zorvan3d
