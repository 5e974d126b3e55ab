#include "toolchain/host.h"

#include "install/artifact.h"
#include "install/extract.h"

namespace kcm {

// The executable search of the probe.
std::vector<std::string> findExecutableCandidatesUnder(const std::string& root, const std::string& program);
std::vector<std::string> extraProbeCandidates(const std::string& program);

const ToolchainHost& systemToolchainHost() {
    static const ToolchainHost host = [] {
        ToolchainHost result;
        result.run = commandWithTimeout;
        result.runWithEnvironment = commandWithTimeoutEnvironment;
        result.get = httpsGet;
        result.extract = safeExtract;
        result.copy = copyFile;
        result.searchPath = searchExecutablePath;
        result.wellKnownCandidates = [](const std::string& program) { return extraProbeCandidates(program); };
        result.candidatesUnder = [](const std::string& root, const std::string& program) {
            return findExecutableCandidatesUnder(root, program);
        };
        result.readRegistryPath = readRegistryPath;
        return result;
    }();
    return host;
}

}  // namespace kcm
