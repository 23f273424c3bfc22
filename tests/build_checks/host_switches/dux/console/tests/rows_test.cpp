// A test may compare the host type of the row it found.
TEST(Rows, Esx) { EXPECT_TRUE(FindPlatform(HostType::Esx)->host == HostType::Esx); }
