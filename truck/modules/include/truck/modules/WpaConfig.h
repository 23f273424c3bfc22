// The battery-state module's Wi-Fi configuration: the lines of a
// wpa_supplicant configuration converted into the form the module reads,
// and the certificate files they name. Plain C++, no window.
#pragma once

#include <functional>
#include <string>

namespace pelvane3 {

// One trimmed "key=value" line in the module's form: ssid="Wifi" becomes
// "ssid":"Wifi", and network={ becomes "network":{,. A line without '='
// is returned as it is.
std::string ConvertConfigLine(const std::string& line);

// The certificate files a configuration names: CA, client, key.
struct CertificateNames {
  std::string ca, client, key;
};

// Notes the name on a converted line whose key is "ca_cert", "client_cert"
// or "private_key": the text between the first
// '"' after the first ':' and the last '"', with a '/' in front unless it
// starts with '/' or '\' or holds ':'. Other lines change nothing.
void NoteCertificateName(const std::string& line, CertificateNames* names);

// The configuration text: each line trimmed at both ends and converted, the
// lines back to back without line ends; the certificate names noted.
std::string ConvertConfiguration(const std::string& text, CertificateNames* names);

// The file of one certificate: the folder followed by the name (a relative
// tree below the folder), else the folder followed by the name's last part,
// else what `ask` gives for the last part without its '/' ("" = cancelled).
// A path counts when the file opens for reading; "" when none does.
std::string LocateCertificateFile(const std::string& folder, const std::string& name,
                                  const std::function<std::string(const std::string& fileName)>& ask);

}  // namespace pelvane3
