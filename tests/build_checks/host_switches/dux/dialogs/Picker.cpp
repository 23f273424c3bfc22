// Below the programs, a dialog of one platform may check its converter's type.
bool Ours(IVMConverter* c) { return c->GetType() == VMConverter::ESXI; }
