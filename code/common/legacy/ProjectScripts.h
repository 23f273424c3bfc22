#pragma once
// Readers of the legacy project files: the monitor project ("mpf": channel,
// controller set-up and identifier filter) and the filter project ("fpf":
// identifier filter only). Both are INI-like text: sections in brackets and
// key=value lines. Malformed lines and tokens are passed over.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvxwin.h"

// One identifier range.
struct FPF_SCRIPT_COMMAND {
    uint32_t from = 0;
    uint32_t to = 0;
    bool extended = false;
};

// The filter read from either file. The status is 0 or 1, or 2 (no filter,
// only from a monitor project); a record starts with 0.
struct FPF_SCRIPT {
    std::vector<std::unique_ptr<FPF_SCRIPT_COMMAND>> passed;
    std::vector<std::unique_ptr<FPF_SCRIPT_COMMAND>> blocked;
    int32_t filterStatus = 0;
};

// The monitor project read. A record starts with filter status 2 and the
// filter switched off, which is what a file without those keys means.
struct MPF_SCRIPT {
    MPF_SCRIPT() { filter.filterStatus = 2; }
    FPF_SCRIPT filter;
    bool filterEnabled = false;
    std::string channel; // the kvxconf.ini section of the channel
    std::string paramName;
    KVX_INIT_PARAMS initParams{}; // the first 13 bytes, SJA1000 layout
};

class MpfScript {
public:
    enum Command {
        CMD_NONE = 0,
        CMD_KEYNAME,
        CMD_CHANNEL,
        CMD_CONTROLLER,
        CMD_PARAM_NAME,
        CMD_BTR0,
        CMD_BTR1,
        CMD_ACC_CODE0,
        CMD_ACC_CODE1,
        CMD_ACC_CODE2,
        CMD_ACC_CODE3,
        CMD_ACC_MASK0,
        CMD_ACC_MASK1,
        CMD_ACC_MASK2,
        CMD_ACC_MASK3,
        CMD_LISTENONLY,
        CMD_FILTER_ENABLE,
        CMD_FILTER_STATUS,
        CMD_PASSED,
        CMD_BLOCKED,
        CMD_SHOW
    };

    // True when the whole file was read; false when it cannot be opened or its
    // key name is not the monitor project marker.
    static bool readFile(MPF_SCRIPT* script, const std::string& fileName);
    static int mpfStringToCommand(const std::string& key);
    // True when the token is a range: from-to or from-to-flag.
    static bool mpfGetRange(const std::string& token, unsigned long* from, unsigned long* to, bool* extended);
    // The default controller set-up: SJA1000, mode 0, acceptance codes 0x55,
    // masks 0xFF, btr0 0x00, btr1 0x14, output control 0xDA.
    static void initParamsPtr(KVX_INIT_PARAMS* params);
};

class FpfScript {
public:
    enum Command { CMD_NONE = 0, CMD_KEYNAME, CMD_FILTER_STATUS, CMD_VALUE };

    static bool readFile(FPF_SCRIPT* script, const std::string& fileName);
    static int fpfStringToCommand(const std::string& key);
    static bool fpfGetRange(const std::string& token, unsigned long* from, unsigned long* to, bool* extended);
};
