// A host library without the entries the module looks for.
extern "C" __attribute__((visibility("default"))) int cfStubUnrelatedEntry()
{
    return 0;
}
