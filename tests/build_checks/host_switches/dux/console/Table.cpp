// A caller that reads the row: a comparison, no case label.
int Pick(HostType host) { return FindPlatform(host) != nullptr && host == HostType::Esx ? 1 : 0; }
