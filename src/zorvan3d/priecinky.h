#pragma once
// The folders the program works with, as start-up resolves them.
#include <span>
#include <string>

namespace zorvan3d {

// The folder of the running executable, symbolic links resolved; the folder of the unresolved
// path when resolving fails; the current working folder when the path cannot be obtained.
std::string adresarExe();

// The first file argument whose extension (from the last "." after the last "/" or "\"),
// compared regardless of case, is ".zvc", made absolute (unchanged when that fails); "" when
// there is none.
std::string pustenaZakazka(std::span<const std::string> subory);

// The data folder: the `data` option when not empty, else the launched job's folder, else the
// executable folder.
std::string adresarDat(const std::string& volbaData, const std::string& zakazka,
                       const std::string& exeDir);

// Where downloaded applications go: the user's cache folder joined with "Zorvan", "Zorvan3D",
// "aplikacia", or the executable folder joined with "aplikacia" when there is no cache folder.
// Not created here.
std::string adresarStiahnutych(const std::string& exeDir);

}  // namespace zorvan3d
