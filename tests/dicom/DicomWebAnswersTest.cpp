// The DICOMweb client's toolkit-free parts: the multipart splitter, the search answer reader and
// the addresses with their login.

#include "dicom/DicomWeb.h"
#include "dicom/Multiparts.h"
#include "dicom/QidoAnswers.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace tarvicon {
namespace {

// What a multipart body gives: its parts as "type|body" lines, or the error message.
std::string PartsOrError(const std::function<std::vector<std::pair<std::string, std::string>>()>& split) {
    try {
        std::string text;
        for (const auto& [type, body] : split()) text += type + "|" + body + "\n";
        return text;
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

std::string Split(const std::string& body, const std::string& boundary) {
    return PartsOrError([&] {
        std::vector<std::pair<std::string, std::string>> parts;
        for (const TMimePart& part : SplitMultipart(body, boundary))
            parts.emplace_back(part.ContentType, std::string(part.Body));
        return parts;
    });
}

// The streaming reader fed `chunk` bytes at a time.
std::string ReadInChunks(const std::string& body, const std::string& boundary, std::size_t chunk) {
    return PartsOrError([&] {
        std::vector<std::pair<std::string, std::string>> parts;
        TMultipartReader reader(boundary);
        for (std::size_t at = 0; at < body.size(); at += chunk)
            reader.Read(std::string_view(body).substr(at, chunk),
                        [&](std::string&& type, TByteBuffer&& part) {
                            parts.emplace_back(std::move(type), std::string(part.view()));
                        });
        reader.Finish();
        return parts;
    });
}

// The streaming reader gives what the splitter gives, however the body arrives.
void ExpectTheReaderAgrees(const std::string& body, const std::string& boundary) {
    const std::string whole = Split(body, boundary);
    for (const std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(5), body.size() + 1})
        EXPECT_EQ(ReadInChunks(body, boundary, chunk), whole) << "chunks of " << chunk << " in: " << body;
}

TEST(Multipart, BoundaryOfContentType) {
    const struct {
        const char* ContentType;
        const char* Boundary;
    } cases[] = {
        {"multipart/related; type=\"application/dicom\"; boundary=abc-123", "abc-123"},
        {"Multipart/Related;BOUNDARY=\"a;b c\";type=application/dicom", "a;b c"},
        {"multipart/related; type=\"x; boundary=wrong\"; boundary=right", "right"},
        {"multipart/related; type=application/dicom", ""},
        {"application/dicom; boundary=abc", ""},
        {"multipart/related; boundary=\"unclosed", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MultipartBoundary(c.ContentType), c.Boundary) << c.ContentType;
}

TEST(Multipart, SplitsParts) {
    // As the server sends it: a Content-Length per part, then without one, with a preamble.
    const std::string withLength = "--B\r\nContent-Type: application/dicom\r\nContent-Length: 6\r\n"
                                   "MIME-Version: 1.0\r\n\r\nA\r\n--B\r\n--B\r\n\r\nxyz\r\n--B--\r\n";
    auto parts = SplitMultipart(withLength, "B");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].ContentType, "application/dicom");
    EXPECT_EQ(parts[0].Body, "A\r\n--B"); // the length, not the text, decides where it ends
    EXPECT_EQ(parts[1].ContentType, "");
    EXPECT_EQ(parts[1].Body, "xyz");

    parts = SplitMultipart("preamble\r\n--B \r\ncontent-type: a/b\r\n\r\n\r\n--B--", "B");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].ContentType, "a/b");
    EXPECT_EQ(parts[0].Body, "");
    EXPECT_TRUE(SplitMultipart("--B--\r\n", "B").empty());

    for (const std::string& body :
         {withLength, std::string("preamble\r\n--B \r\ncontent-type: a/b\r\n\r\n\r\n--B--"),
          std::string("--B--\r\n"),
          std::string("--B\r\nContent-Length: 0\r\n\r\n\r\n--B\r\n\r\n-\r\n--\r\n--B--epilogue"),
          "--B\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'p') + "\r\n--B--"})
        ExpectTheReaderAgrees(body, "B");
    // A sized part arrives in a buffer ending on a page, so its whole pages can move on.
    TMultipartReader reader("B");
    std::vector<TByteBuffer> bodies;
    reader.Read("--B\r\nContent-Length: 524288\r\n\r\n" + std::string(524288, 'p') + "\r\n--B--",
                [&](std::string&&, TByteBuffer&& body) { bodies.push_back(std::move(body)); });
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bodies[0].data()) % 4096, 0u);
    EXPECT_TRUE(reader.Done());
}

TEST(Multipart, BadBodiesSayWhatIsWrong) {
    const std::string good =
        "--B\r\nContent-Type: application/dicom\r\nContent-Length: 4\r\n\r\nDICM\r\n--B--\r\n";
    const struct {
        std::string Body;
        std::string Boundary;
        const char* Message;
    } cases[] = {
        {good, "", "the answer's Content-Type names no multipart boundary"},
        {good, "C", "the answer holds no part with the boundary \"C\""},
        {"", "B", "the answer holds no part with the boundary \"B\""},
        {good.substr(0, 20), "B", "the answer ends inside a part's header"},
        {good.substr(0, 61), "B", "the answer ends inside a part (2 of 4 bytes)"},
        {good.substr(0, 65), "B", "the answer ends before its closing boundary"},
        {good.substr(0, 68), "B", "the answer ends before its closing boundary"},
        {"--B", "B", "the answer ends before its closing boundary"},
        {"--Bx\r\n\r\n", "B", "the answer's boundary \"B\" is followed by other text"},
        {"--B\r\nContent-Length: 9\r\n\r\nDICM\r\n--B--\r\nxx", "B",
         "a part does not end where its Content-Length says"},
        {"--B\r\nContent-Length: 2\r\n\r\nDICM\r\n--B--", "B",
         "a part does not end where its Content-Length says"},
        {"--B\r\nContent-Length: 99999999999999999999999\r\n\r\n", "B",
         "a part has the Content-Length \"99999999999999999999999\""},
        {"--B\r\nContent-Length: -1\r\n\r\n", "B", "a part has the Content-Length \"-1\""},
        {"--B\r\n\r\nDICM\r\n--", "B", "the answer ends inside a part"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::ErrorOf([&] { SplitMultipart(c.Body, c.Boundary); }), c.Message) << c.Body;
        ExpectTheReaderAgrees(c.Body, c.Boundary);
    }
    // A long part's memory comes with its bytes, not with its Content-Length.
    EXPECT_EQ(ReadInChunks("--B\r\nContent-Length: 999999999999\r\n\r\nDICM", "B", 3),
              "error: the answer ends inside a part (4 of 999999999999 bytes)");
    // Every cut of a good body fails with a message, never reading past it.
    for (std::size_t n = 0; n < good.size() - 2; ++n) {
        EXPECT_THROW(SplitMultipart(good.substr(0, n), "B"), std::exception) << n;
        ExpectTheReaderAgrees(good.substr(0, n), "B");
    }
}

TEST(QidoAnswer, ReadsDatasets) {
    const auto datasets = ReadQidoAnswer(R"([
        {"0020000D": {"vr": "UI", "Value": ["1.2.3"]},
         "00100010": {"vr": "PN", "Value": [{"Alphabetic": "Doe^Jane"}]},
         "00080061": {"vr": "CS", "Value": ["CT", "MR"]},
         "00201208": {"vr": "IS", "Value": [12]},
         "00280030": {"vr": "DS", "Value": [0.5, 2]},
         "00080050": {"vr": "SH"},
         "0008103e": {"vr": "LO", "Value": ["lower"]}},
        {}])");
    ASSERT_EQ(datasets.size(), 2u);
    const TQidoDataset expected = {{"0020000D", "1.2.3"}, {"00100010", "Doe^Jane"}, {"00080061", "CT\\MR"},
                                   {"00201208", "12"},    {"00280030", "0.5\\2"},   {"0008103E", "lower"}};
    EXPECT_EQ(datasets[0], expected);
    EXPECT_EQ(QidoValue(datasets[0], "00080050"), "");
    EXPECT_TRUE(datasets[1].empty());
    EXPECT_TRUE(ReadQidoAnswer("").empty()); // "204 No Content"
    EXPECT_TRUE(ReadQidoAnswer(" []\n").empty());
}

TEST(QidoAnswer, BadAnswersSayWhatIsWrong) {
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"<html><body>Login</body></html>", "the answer is not JSON"},
        {"[{\"0020000D\": {\"Value\": [\"1.2", "the answer is not JSON"},
        {"{\"0020000D\": {}}", "the answer is not a list of datasets"},
        {"[1, 2]", "the answer is not a list of datasets"},
        {"\"studies\"", "the answer is not a list of datasets"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::ErrorOf([&] { ReadQidoAnswer(c.Text); }), c.Message) << c.Text;
}

TEST(DicomWebAddress, ParsesRootUidsAndLogin) {
    const test::TScopedEnv user("TARVICON_DICOMWEB_USER", "envuser");
    const test::TScopedEnv password("TARVICON_DICOMWEB_PASSWORD", "envpass");
    const test::TScopedEnv token("TARVICON_DICOMWEB_TOKEN", "");
    const struct {
        const char* Text;
        const char* Root;
        const char* Study;
        const char* Series;
        const char* Instance;
        const char* User;
        const char* Password;
    } cases[] = {
        {"dicomweb:http://h:8042/dicom-web/studies/1.2/series/3.4/instances/5.6", "http://h:8042/dicom-web",
         "1.2", "3.4", "5.6", "envuser", "envpass"},
        {"DICOMWEB:https://al%40x:p%3Ass@h/pacs/dicom-web/studies/1.2/", "https://h/pacs/dicom-web", "1.2",
         "", "", "al@x", "p:ss"},
        {"http://bob@h:1/dicom-web/", "http://h:1/dicom-web", "", "", "", "bob", ""},
        {"http://h:1/dicom-web/studies", "http://h:1/dicom-web", "", "", "", "envuser", "envpass"},
        {"http://h:1/studies/9/series/8", "http://h:1", "9", "8", "", "envuser", "envpass"},
    };
    for (const auto& c : cases) {
        const TDicomWebAddress address = ParseDicomWebAddress(c.Text);
        EXPECT_EQ(address.Root, c.Root) << c.Text;
        EXPECT_EQ(address.Study, c.Study) << c.Text;
        EXPECT_EQ(address.Series, c.Series) << c.Text;
        EXPECT_EQ(address.Instance, c.Instance) << c.Text;
        EXPECT_EQ(address.Login.User, c.User) << c.Text;
        EXPECT_EQ(address.Login.Password, c.Password) << c.Text;
    }
    EXPECT_EQ(DicomWebReference(ParseDicomWebAddress(cases[0].Text)), cases[0].Text);
}

TEST(DicomWebAddress, BadAddressesNeverShowTheLogin) {
    for (const char* text :
         {"dicomweb:ftp://u:secret@h/studies/1", "dicomweb:", "dicomweb:http://u:secret@/x",
          "dicomweb:http://u:secret@h/dicom-web/studies/1/frames/2"}) {
        const std::string message = test::ErrorOf([&] { ParseDicomWebAddress(text); });
        EXPECT_EQ(message.rfind("Not a DICOMweb address: ", 0), 0u) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
    EXPECT_EQ(ShownAddress("dicomweb:https://u:p@w@h:1/a@b"), "dicomweb:https://h:1/a@b");
    EXPECT_EQ(ShownAddress("/local/path@x"), "/local/path@x");
}

TEST(DicomWebAddress, RefusedConnectionNamesTheServer) {
    // A port nothing listens on: the error names the server without its login.
    const std::string message = test::ErrorOf([] {
        ListInstances(ParseDicomWebAddress("dicomweb:http://u:secret@127.0.0.1:1/dicom-web/studies/1"));
    });
    EXPECT_EQ(message.rfind("Cannot reach the DICOMweb server http://127.0.0.1:1/dicom-web: ", 0), 0u)
        << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

} // namespace
} // namespace tarvicon
