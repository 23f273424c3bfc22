#pragma once
// A fresh temporary folder named after the running test and this process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace kvxtest {

inline std::filesystem::path freshTestDir(const std::string& prefix)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

} // namespace kvxtest
