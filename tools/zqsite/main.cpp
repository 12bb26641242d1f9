// zqsite: who and what is where on a site, from the gateways' reads.
#include "site_app.h"

int main(int argc, char **argv) { return zqsite::RunSite(argc, argv); }
