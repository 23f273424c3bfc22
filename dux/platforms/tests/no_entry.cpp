// A shared library without GetOracleWebAPIHandler.
extern "C" int SomethingElse() { return 1; }
