// Studies from a real PACS: Orthanc with its DICOMweb plugin on 127.0.0.1, holding the sample
// study and some of pydicom's test files. One server for the whole program (a few seconds to
// start and fill); the test of a server that goes away starts one of its own.

#include "dicom/DicomWeb.h"

#include "catalogue/CommandLines.h"
#include "catalogue/DicomTrees.h"
#include "catalogue/FetchQueues.h"
#include "dicom/QidoAnswers.h"
#include "support/OrthancServers.h"
#include "support/StudyFiles.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared for posix_spawn below, so the spawned server gets this process's environment, including
// the proxy variables SetUp has just removed.
extern char** environ;

namespace tarvicon {
namespace {

using test::TOrthanc;

// Uploaded after the sample folder, so the server holds more studies than the sample and the
// searches have several studies to tell apart.
const char* const kPydicomFiles[] = {"CT_small.dcm", "MR_small.dcm",         "rtdose.dcm",
                                     "JPEG2000.dcm", "SC_rgb_small_odd.dcm", "MR_small_RLE.dcm"};

// The sample study on disk. Tests load it both from here and from the server, and expect the two
// trees to be alike.
std::filesystem::path SampleFolder() {
    return std::filesystem::path(TARVICON_DICOMWEB_SAMPLE) / "dicom";
}

// Every node in tree order: caption, and for an object its geometry and a digest of its voxels.
std::string Describe(const TDicomTree& tree) {
    std::string text;
    // The lambda is held in a std::function so that it can call itself. A node's line comes before
    // its children's lines, and each level is indented two more spaces, so the text is a
    // parent-first walk of the whole tree.
    const std::function<void(const TTreeNode&, int)> visit = [&](const TTreeNode& node, int depth) {
        text += std::string(std::size_t(depth) * 2, ' ') + node.Caption();
        if (const TDicomObject* object = node.Object()) {
            const TPixelCube& cube = object->Cube();
            // The voxels are viewed, not copied, then hashed. Two objects with the same bytes give
            // the same number, so comparing two descriptions compares pixel contents without
            // printing them.
            const std::string_view voxels(reinterpret_cast<const char*>(cube.Voxels()),
                                          static_cast<std::size_t>(cube.ByteSize()));
            text += " [" + std::to_string(cube.Width()) + "x" + std::to_string(cube.Height()) + "x" +
                    std::to_string(cube.Depth()) + " px" + std::to_string(cube.PixelSize()) + " metrics " +
                    std::to_string(cube.Metrics().X) + "," + std::to_string(cube.Metrics().Y) + "," +
                    std::to_string(cube.Metrics().Z) + " origin " + std::to_string(cube.Origin().X) + "," +
                    std::to_string(cube.Origin().Y) + "," + std::to_string(cube.Origin().Z) + " voxels " +
                    std::to_string(std::hash<std::string_view>()(voxels)) + "]";
        }
        text += "\n";
        for (const auto& child : node.Children()) visit(*child, depth + 1);
    };
    // Roots are taken in the tree's own order, so an equal description also means both loads
    // ordered their nodes alike.
    for (const auto& root : tree.Roots()) visit(*root, 0);
    return text;
}

// Goes through the same command-line handling as the program's own paths, so folders and dicomweb
// addresses are both accepted. Returns LoadToEnd's text, which the tests expect to be empty when
// the run was not stopped.
std::string LoadAddress(TDicomTree& tree, const std::string& address) {
    TCommandLine commandLine;
    commandLine.Paths = {address};
    ProcessCommandLine(tree, commandLine);
    return LoadToEnd(tree);
}

// The tree command's lines without the serial numbers, which follow the order files arrive in.
std::string WithoutSerials(const std::string& text) {
    // Example: "#12 Head (CT)" becomes "Head (CT)". Only a '#' followed by digits and one space is
    // removed.
    return std::regex_replace(text, std::regex("#[0-9]+ "), "");
}

class DicomWebServer : public ::testing::Test {
protected:
    // If the server program is missing, nothing is started here, and SetUp then skips every test
    // with the reason.
    static void SetUpTestSuite() {
        if (!TOrthanc::Missing().empty()) return;
        server_ = std::make_unique<TOrthanc>();
        server_->UploadFolder(SampleFolder());
        for (const char* name : kPydicomFiles) server_->Upload(test::PydicomTestFiles() / name);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        // Missing is asked again for each test because SetUpTestSuite returns without a word when
        // it is not empty.
        if (const std::string missing = TOrthanc::Missing(); !missing.empty()) GTEST_SKIP() << missing;
        // A server program that is present but whose server was never created stops the test here,
        // before server_ is used.
        ASSERT_TRUE(server_);
        // Without these variables, local requests go straight to the server rather than through a
        // proxy set in the environment.
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
    }

    // The sample study's address, as found by a search.
    static std::string SampleStudy(bool withLogin) {
        // Exactly one study must match this patient name. Anything else throws, so the test fails
        // with a clear message instead of loading some other study.
        TStudyQuery query;
        query.PatientName = "PHANTOM^HEAD";
        const auto studies = SearchStudies(ParseDicomWebAddress(server_->RootWithLogin()), query);
        if (studies.size() != 1) throw std::runtime_error("the sample study is not on the server");
        // With withLogin false the address carries no credentials, for runs that take the login
        // from the environment.
        return "dicomweb:" + (withLogin ? server_->RootWithLogin() : server_->Root()) + "/studies/" +
               studies[0].Uid;
    }

    // Shared by every test of the suite; TearDownTestSuite releases it after the last test.
    static std::unique_ptr<TOrthanc> server_;
};

std::unique_ptr<TOrthanc> DicomWebServer::server_;

TEST_F(DicomWebServer, SampleStudyLoadsAsFromItsFolder) {
    // Two separate trees, so neither load shares serials, cache entries or nodes with the other.
    TDicomTree fromFolder, fromServer;
    ASSERT_EQ(LoadAddress(fromFolder, SampleFolder().string()), "");
    ASSERT_EQ(LoadAddress(fromServer, SampleStudy(true)), "");
    EXPECT_EQ(fromServer.ErrorCount(), 0);
    // At least five objects, so the comparison below covers a real study and not two empty trees.
    EXPECT_GE(fromServer.ObjectCount(), 5);
    // Captions, extents, sample size, spacing, origin and voxel digest must match node by node.
    EXPECT_EQ(Describe(fromServer), Describe(fromFolder));

    // The command line takes the same address with the login from the environment; nothing it
    // prints holds the password.
    const std::string cli = (test::BinDir() / "tarvicon-cli").string();
    const auto local = test::RunProcess({cli, "tree", SampleFolder().string()});
    // The study address without credentials; the login reaches the child process only through the
    // two environment variables.
    const auto remote = test::RunProcess({cli, "tree", SampleStudy(false)},
                                         {std::string("TARVICON_DICOMWEB_USER=") + TOrthanc::kUser,
                                          std::string("TARVICON_DICOMWEB_PASSWORD=") + TOrthanc::kPassword});
    ASSERT_EQ(remote.Status, 0) << remote.Err;
    EXPECT_EQ(WithoutSerials(remote.Out), WithoutSerials(local.Out));
    // Both output streams are searched, since a message on either one would show the password.
    EXPECT_EQ((remote.Out + remote.Err).find(TOrthanc::kPassword), std::string::npos);
}

TEST_F(DicomWebServer, SeriesAddressLoadsThatSeriesOnly) {
    const TDicomWebAddress study = ParseDicomWebAddress(SampleStudy(true));
    const auto series = SearchSeries(study);
    ASSERT_GE(series.size(), 2u);
    for (const TSeriesRecord& record : series) {
        TDicomWebAddress address = study;
        address.Series = record.Uid;
        // A series address lists one reference per instance, so the count must equal the instance
        // count the series search reported.
        EXPECT_EQ(ListInstances(address).size(), std::size_t(record.InstanceCount)) << record.Uid;
    }
    // A reference holds no login: this one comes from the environment.
    const test::TScopedEnv user("TARVICON_DICOMWEB_USER", TOrthanc::kUser);
    const test::TScopedEnv password("TARVICON_DICOMWEB_PASSWORD", TOrthanc::kPassword);
    TDicomTree tree;
    TDicomWebAddress first = study;
    first.Series = series[0].Uid;
    // One object and no errors: only the first series is fetched, not the whole study.
    ASSERT_EQ(LoadAddress(tree, DicomWebReference(first)), "");
    EXPECT_EQ(tree.ObjectCount(), 1);
    EXPECT_EQ(tree.ErrorCount(), 0);
}

TEST_F(DicomWebServer, SearchFindsWhatTheServerLists) {
    // Builds a query with a single field set through a pointer to member, so each case differs
    // from the default query in that field alone.
    const auto query = [](std::string TStudyQuery::*field, const char* value) {
        TStudyQuery q;
        q.*field = value;
        return q;
    };
    const struct {
        TStudyQuery Query;
        const char* Direct; // the same search asked of the server directly
    } cases[] = {
        {TStudyQuery(), ""},
        {query(&TStudyQuery::PatientName, "PHANTOM*"), "PatientName=PHANTOM*"},
        {query(&TStudyQuery::PatientName, "*^CT?"), "PatientName=*^CT?"},
        {query(&TStudyQuery::Modality, "CT"), "ModalitiesInStudy=CT"},
        {query(&TStudyQuery::Modality, "MR"), "ModalitiesInStudy=MR"},
        {query(&TStudyQuery::PatientId, "TVC-0001"), "PatientID=TVC-0001"},
        {query(&TStudyQuery::Date, "20240101-20241231"), "StudyDate=20240101-20241231"},
        {query(&TStudyQuery::PatientName, "NOBODY"), "PatientName=NOBODY"},
    };
    const TDicomWebAddress server = ParseDicomWebAddress(server_->RootWithLogin());
    std::set<std::string> all;
    for (const auto& c : cases) {
        std::set<std::string> expected, found;
        // The expected UIDs come from the server's own answer to the same filter sent directly, so
        // the test does not depend on which studies the server holds.
        for (const TQidoDataset& study :
             ReadQidoAnswer(server_->Get(std::string("/dicom-web/studies?") + c.Direct)))
            expected.insert(QidoValue(study, "0020000D"));
        for (const TStudyRecord& study : SearchStudies(server, c.Query)) found.insert(study.Uid);
        // Compared as sets, so the order of the answers and any repeated entries do not matter.
        EXPECT_EQ(found, expected) << c.Direct;
        all.insert(found.begin(), found.end());
    }
    EXPECT_GE(all.size(), 4u); // the searches are not all empty

    // find prints one line per study: UID, date, patient, description, modalities and counts.
    const auto find = test::RunProcess({(test::BinDir() / "tarvicon-cli").string(), "find", server_->Root(),
                                        "--patient", "phantom*", "--modality", "CT"},
                                       {std::string("TARVICON_DICOMWEB_USER=") + TOrthanc::kUser,
                                        std::string("TARVICON_DICOMWEB_PASSWORD=") + TOrthanc::kPassword});
    ASSERT_EQ(find.Status, 0) << find.Err;
    // The expected line is built from the server's answer for the sample patient; only the date
    // and the patient name are fixed in the test. The find command gets its pattern in lower case
    // and must still print exactly this one line.
    const TQidoDataset sample =
        ReadQidoAnswer(server_->Get("/dicom-web/studies?PatientName=PHANTOM^HEAD&includefield=00081030"))
            .at(0);
    EXPECT_EQ(find.Out, QidoValue(sample, "0020000D") + "\t20240312\tPHANTOM^HEAD\t" +
                            QidoValue(sample, "00081030") + "\t" + QidoValue(sample, "00080061") + "\t" +
                            QidoValue(sample, "00201206") + " series\t" + QidoValue(sample, "00201208") +
                            " instances\n");
}

TEST_F(DicomWebServer, FailuresNameTheServerAndFileNothing) {
    const std::string root = server_->Root();
    // No server is started on this port, so requests to it cannot connect.
    const std::string down = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/dicom-web";
    const std::string study = ParseDicomWebAddress(SampleStudy(false)).Study;
    const std::string wrong = "http://reader:wrong-pw-17@" + root.substr(7);
    const struct {
        std::string Address;
        std::string Message; // the start of the message
    } cases[] = {
        {"dicomweb:" + wrong + "/studies/" + study,
         "The DICOMweb server " + root + " refused the user name or password (HTTP 401)"},
        {"dicomweb:" + root + "/studies/" + study,
         "The DICOMweb server " + root + " refused the user name or password (HTTP 401)"},
        {"dicomweb:" + server_->RootWithLogin() + "/no-root/studies/" + study,
         "The DICOMweb server " + root + "/no-root does not know /studies/" + study + "/series (HTTP 404)"},
        {"dicomweb:" + server_->RootWithLogin() + "/studies/9.9.9",
         "The DICOMweb server " + root + " holds no instance of study 9.9.9"},
        {"dicomweb:" + server_->RootWithLogin() + "/studies/" + study + "/series/9.9.9",
         "The DICOMweb server " + root + " holds no instance of series 9.9.9"},
        {"dicomweb:http://reader:" + std::string(TOrthanc::kPassword) + "@" + down.substr(7) + "/studies/1",
         "Cannot reach the DICOMweb server " + down + ": "},
    };
    const std::string cli = (test::BinDir() / "tarvicon-cli").string();
    for (const auto& c : cases) {
        TDicomTree tree;
        // Only the start of the message is compared, because the unreachable case goes on with the
        // system's reason after the colon.
        const std::string message = test::ErrorOf([&] { LoadAddress(tree, c.Address); });
        EXPECT_EQ(message.substr(0, c.Message.size()), c.Message) << message;
        EXPECT_TRUE(tree.Roots().empty());
        // A failed load files nothing: no roots in the tree and no entries left in its cache.
        EXPECT_EQ(tree.Cache().Count(), 0);
        for (const char* command : {"tree", "render"}) {
            const auto run = test::RunProcess({cli, command, c.Address});
            // Both commands must exit with status 1, print the same message to stderr, and never
            // echo either password.
            EXPECT_EQ(run.Status, 1) << command << " " << c.Address;
            EXPECT_EQ(run.Err.substr(0, c.Message.size()), c.Message) << run.Err;
            EXPECT_EQ((run.Out + run.Err).find(TOrthanc::kPassword), std::string::npos) << run.Err;
            EXPECT_EQ((run.Out + run.Err).find("wrong-pw-17"), std::string::npos) << run.Err;
        }
    }
    const auto find = test::RunProcess({cli, "find", wrong});
    EXPECT_EQ(find.Status, 1);
    // With the wrong login the whole of stderr is compared: the message and one newline, nothing
    // more.
    EXPECT_EQ(find.Err, "The DICOMweb server " + root + " refused the user name or password (HTTP 401)\n");
}

TEST_F(DicomWebServer, ServerStoppedInTheMiddleOfASeries) {
    TOrthanc server;
    // The sample's thin-slice CT.
    const std::filesystem::path series = SampleFolder() / "ct";
    // The number of files uploaded, used at the end as the expected depth of the series.
    const int count = server.UploadFolder(series);

    TDicomTree tree;
    TCommandLine commandLine;
    TStudyQuery all;
    const auto studies = SearchStudies(ParseDicomWebAddress(server.RootWithLogin()), all);
    ASSERT_EQ(studies.size(), 1u);
    commandLine.Paths = {"dicomweb:" + server.RootWithLogin() + "/studies/" + studies[0].Uid};
    ProcessCommandLine(tree, commandLine); // the listing is complete; the retrievals have begun
    // Killed after the listing is done, so the retrievals still to come fail until the run stops
    // with too many errors.
    server.Kill();
    const std::string stopped = LoadToEnd(tree);
    EXPECT_EQ(stopped.rfind("Too many errors:\r\n", 0), 0u) << stopped;
    EXPECT_FALSE(tree.Loading());
    // The stopped run leaves nothing in the cache.
    EXPECT_EQ(tree.Cache().Count(), 0);

    // The tree goes on: the same series from its folder loads whole.
    commandLine.Paths = {series.string()};
    // The same tree is reused, to show that a stopped remote run does not keep it from loading
    // again.
    ProcessCommandLine(tree, commandLine);
    EXPECT_EQ(LoadToEnd(tree), "");
    ASSERT_EQ(tree.ObjectCount(), 1);
    // The depth equals the number of files uploaded, so every slice came from the folder.
    EXPECT_EQ(tree.ObjectAt(0)->Cube().Depth(), unsigned(count));
}

// A server that answers badly: an HTML page for a search, a retrieval cut short.
class DicomWebBadAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
        port_ = test::FreePort();
        std::vector<std::string> args = {
            TARVICON_PYTHON, TARVICON_SOURCE "/tests/support/bad_dicomweb_server.py", std::to_string(port_)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv[0] is the interpreter as a path: posix_spawn, unlike posix_spawnp, does not search
        // PATH.
        ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Up to 400 attempts 25 ms apart, about ten seconds. Each attempt opens a new socket and
        // closes it whether or not connect succeeded.
        for (int i = 0; i < 400; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(s);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "the bad server did not start";
    }
    void TearDown() override {
        // pid_ stays 0 when the spawn failed, so there is no child to stop.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Waiting reaps the child, so no exited server is left behind between tests.
        waitpid(pid_, nullptr, 0);
    }
    std::string Root(const std::string& name) const {
        // Every case talks to the same server under a different first path segment, such as
        // notjson or cut, and expects a different failure from each.
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    int port_ = 0;
    pid_t pid_ = 0;
};

TEST_F(DicomWebBadAnswers, NotJsonBadUidsAndCutShortSayWhatIsWrong) {
    TDicomTree tree;
    // A load and a plain search must fail with the same message for an answer that is not JSON.
    EXPECT_EQ(test::ErrorOf([&] { LoadAddress(tree, "dicomweb:" + Root("notjson") + "/studies/1"); }),
              "The DICOMweb server " + Root("notjson") +
                  " sent an answer that cannot be read: the answer is not JSON");
    // The tree stays empty after each failed load.
    EXPECT_TRUE(tree.Roots().empty());
    EXPECT_EQ(test::ErrorOf([&] { SearchStudies(ParseDicomWebAddress(Root("notjson")), {}); }),
              "The DICOMweb server " + Root("notjson") +
                  " sent an answer that cannot be read: the answer is not JSON");

    EXPECT_EQ(test::ErrorOf([&] { LoadAddress(tree, "dicomweb:" + Root("baduid") + "/studies/1"); }),
              "The DICOMweb server " + Root("baduid") +
                  " sent an answer that cannot be read: an instance without a series or instance UID");
    EXPECT_TRUE(tree.Roots().empty());

    // A server that does not say how many instances a series holds: its instances are listed page
    // by page, whether it pages or answers everything each time.
    for (const char* root : {"paged", "unpaged"}) {
        const auto references = ListInstances(ParseDicomWebAddress("dicomweb:" + Root(root) + "/studies/1"));
        // Forty references either way, in order from instance 3.0 to 3.39.
        ASSERT_EQ(references.size(), 40u) << root;
        EXPECT_EQ(references.front(), "dicomweb:" + Root(root) + "/studies/1/series/2/instances/3.0");
        EXPECT_EQ(references.back(), "dicomweb:" + Root(root) + "/studies/1/series/2/instances/3.39");
    }

    const std::string instance = "dicomweb:" + Root("cut") + "/studies/1/series/2/instances/3";
    // The message gives the bytes received and the size the part declared: 132 of 1000.
    EXPECT_EQ(test::ErrorOf([&] { RetrieveInstance(instance, {}); }),
              "The DICOMweb server " + Root("cut") +
                  " sent an answer that cannot be read: the answer ends inside a part (132 of 1000 bytes)");
    std::vector<std::size_t> sizes;
    EXPECT_EQ(test::ErrorOf([&] {
                  RetrieveSeries("dicomweb:" + Root("cut") + "/studies/1/series/2", {},
                                 [&](TByteBuffer&& file) {
                                     sizes.push_back(file.size());
                                     return true;
                                 });
              }),
              "The DICOMweb server " + Root("cut") +
                  " sent an answer that cannot be read: the answer ends inside a part (132 of 1000 bytes)");
    // The callback received no file before the failure.
    EXPECT_TRUE(sizes.empty());
    // A series stands for as many entries as the server listed; its files fill them in order,
    // files beyond them become entries of their own, entries left over are consumed.
    const std::string two = "dicomweb:" + Root("two") + "/studies/1/series/2";
    // The server sends two files whatever the count given to Add: one, two or three entries
    // listed.
    for (const int listed : {1, 2, 3}) {
        TFetchQueue cache;
        cache.Add(two, listed);
        // Polls every 5 ms until the queue is settled or no entry is queued or still fetching.
        while (!cache.Settled() && cache.FindFirst({TEntryState::Queued, TEntryState::Fetching}) >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string files;
        // Drains fetched and failed entries in order, joining the bytes and text of each.
        while (const auto taken = cache.TakeFirst({TEntryState::Fetched, TEntryState::Failed}))
            files += std::string(taken->Bytes.view()) + taken->Text + ";";
        EXPECT_EQ(files, "first;second;") << listed;
        // Example: listed 1 gives 2, the extra file becoming an entry of its own; listed 3 gives
        // 3, the spare entry still counted.
        EXPECT_EQ(cache.Count(), std::max(listed, 2));
        // The spare entry of the three-entry case is neither queued, fetching nor fetched: it has
        // been consumed.
        EXPECT_EQ(cache.FindFirst({TEntryState::Queued, TEntryState::Fetching, TEntryState::Fetched}), -1);
    }
    // In a load the cut instance is one unreadable file: an error node, no series.
    EXPECT_EQ(LoadAddress(tree, "dicomweb:" + Root("cut") + "/studies/1"), "");
    EXPECT_EQ(tree.ErrorCount(), 1);
    // One error and one object, and the outline shows the error text.
    EXPECT_EQ(tree.ObjectCount(), 1);
    EXPECT_NE(test::Outline(tree).find("Error: "), std::string::npos) << test::Outline(tree);
}

} // namespace
} // namespace tarvicon
