/*
 * Converts a configuration of key=value lines into one stream of quoted keys and values, and finds
 * the certificate files it names. ConvertConfiguration trims and converts each line and notes
 * certificate names from the converted form; LocateCertificateFile later resolves such a name to a
 * readable file.
 */
#include "truck/modules/WpaConfig.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace pelvane3 {

namespace {

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Tests for a regular file first, as opening a directory can succeed on some systems, then opens
// it to prove read access.
bool Readable(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

// Expects a trimmed line, since it looks at the last character. key_mgmt=WPA-PSK becomes
// "key_mgmt":"WPA-PSK", with a comma at the end; a line without an equals sign is unchanged.
std::string ConvertConfigLine(const std::string& line) {
  const size_t p = line.find('=');
  if (p == std::string::npos) return line;
  std::string out = line;
  const bool quoted = (p + 1 < out.size() && out[p + 1] == '"') || EndsWith(out, '{');
  if (quoted) {
    if (!EndsWith(out, ',')) out += ',';
  } else {
    out.insert(p + 1, 1, '"');
    if (EndsWith(out, ','))
      out.insert(out.size() - 1, 1, '"');
    else
      out += "\",";
  }
  // Done last: it lengthens the text, while the edits above rely on p still marking the equals
  // sign.
  out.replace(p, 1, "\":");
  return '"' + out;
}

void NoteCertificateName(const std::string& line, CertificateNames* names) {
  // The entry by the line's key itself: "private_key_passwd" or "ca_cert2"
  // name no file of these three.
  const size_t keyEnd = line.find("\":");
  if (line.empty() || line[0] != '"' || keyEnd == std::string::npos) return;
  const std::string key = line.substr(1, keyEnd - 1);
  std::string* entry = key == "ca_cert"       ? &names->ca
                       : key == "client_cert" ? &names->client
                       : key == "private_key" ? &names->key
                                              : nullptr;
  if (!entry) return;
  const size_t colon = line.find(':');
  const size_t open = line.find('"', colon);
  const size_t close = line.rfind('"');
  if (open == std::string::npos || close <= open) return;
  std::string name = line.substr(open + 1, close - open - 1);
  // A relative name gets a leading slash so it can be appended to a folder; names with a colon,
  // such as a drive path, stay as they are.
  if (name.empty() || (name[0] != '/' && name[0] != '\\' && name.find(':') == std::string::npos)) name = '/' + name;
  *entry = name;
}

std::string ConvertConfiguration(const std::string& text, CertificateNames* names) {
  *names = {};
  std::string stream;
  size_t start = 0;
  // Lines are joined without breaks, so blank ones vanish, and a last line without a newline is
  // still converted.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = ConvertConfigLine(Trim(text.substr(start, end - start)));
    if (line.find("ca_cert") != std::string::npos || line.find("client_cert") != std::string::npos ||
        line.find("private_key") != std::string::npos)
      NoteCertificateName(line, names);
    stream += line;
    start = end + 1;
  }
  return stream;
}

// Tries the full name below the folder, then its last part, then the user's choice. For
// "/certs/ca.pem" the second try is "/ca.pem", and ask receives "ca.pem". An empty result means no
// readable file was found.
std::string LocateCertificateFile(const std::string& folder, const std::string& name,
                                  const std::function<std::string(const std::string& fileName)>& ask) {
  if (Readable(folder + name)) return folder + name;
  const size_t slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash);
  if (Readable(folder + last)) return folder + last;
  const std::string chosen = ask ? ask(last[0] == '/' ? last.substr(1) : last) : std::string();
  return !chosen.empty() && Readable(chosen) ? chosen : std::string();
}

}  // namespace pelvane3
