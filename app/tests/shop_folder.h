#pragma once
// A shop's working folder for whole-program sales: the trader's certificate from the simulator's
// EET authority, the simulator itself, and a konfigurace.ini that imports CSV files and prints
// into a file that the print command copies on.
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace nobrel::testing {

/// Makes obchodnik.p12 (the password given) and starts the simulator on a free port, recording
/// requests in brana/ and taking its behaviour from brana.ctl; returns the port, empty on failure.
inline std::string start_shop_gateway(const std::string& simulator, const TempFolder& folder,
                                      const std::string& password, std::unique_ptr<Child>& gateway)
{
    // The password goes through the environment, never onto a command line.
    setenv("NOBREL_TEST_P12", password.c_str(), 1);
    if (std::system(("printf '%s\\n' \"$NOBREL_TEST_P12\" | '" + simulator + "' --make-cert '" +
                     folder.path().string() + "' --make-trader CZ00000019 '" + (folder / "obchodnik.p12").string() + "'")
                        .c_str()) != 0)
        return {};
    gateway = std::make_unique<Child>(simulator, folder.path(),
                                      std::vector<std::string>{"--port", "0", "--make-cert", folder.path().string(),
                                                               "--received", (folder / "brana").string(),
                                                               "--control", (folder / "brana.ctl").string()});
    if (!gateway->read_until("\n", 30000)) return {};
    return gateway->output.substr(0, gateway->output.find('\n'));
}

/// konfigurace.ini of the shop: its gateway on the port, csv_auto on, "Tisk do souboru" with
/// every print appended to vytisky.txt.
inline std::string shop_configuration(const std::string& port, const std::string& password)
{
    return "Nastaveni pokladny\r\n"
           "tiskarna = \"Tisk do souboru\";\r\n"
           "sirkaradku = \"40\";\r\n"
           "dic_popl = \"CZ00000019\";\r\n"
           "platce_dph = \"1\";\r\n"
           "id_provoz = \"273\";\r\n"
           "id_pokl = \"/5546/RO24\";\r\n"
           "certifikat_soubor = \"obchodnik.p12\";\r\n"
           "certifikat_heslo = \"" + password + "\";\r\n"
           "brana_eet = \"https://127.0.0.1:" + port + "/eet/services/EETServiceSOAP/v3\";\r\n"
           "brana_ca = \"brana-ca.pem\";\r\n"
           "csv_auto = \"1\";\r\n"
           "prikaz_tisk = \"cat vystup.txt >> vytisky.txt\";\r\n";
}

}  // namespace nobrel::testing
