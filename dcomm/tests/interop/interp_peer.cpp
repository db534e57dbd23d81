// The other ORB's side of the interoperation test, built from its own IDL
// compiler's output: reads the in-arguments of Interop::Peer::take that
// the test marshalled (an encapsulation in the file of argv[1]), checks
// each, and writes the out-values as an encapsulation to argv[2]. Exits 1
// after printing the first mismatch.
#include "interop.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Ends the process with status 1 at the first failed check, so later values are never read and the
// caller sees a nonzero exit; what names the value in the message.
void expect(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "peer: %s differs\n", what);
        std::exit(1);
    }
}

// A null on either side is never equal, not even to "", so a string the stream failed to give
// counts as a mismatch.
bool same(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s in out\n", argv[0]);
        return 2;
    }
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    std::ifstream file(argv[1], std::ios::binary);
    // Reads the whole file into memory; a file that cannot be opened gives an empty vector.
    std::vector<char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The values below are read in the order the test's plan wrote them: p, ps, s, u, other, e, d,
    // the three array elements, then the reference; data must outlive the stream.
    cdrEncapsulationStream in(reinterpret_cast<const CORBA::Octet *>(data.data()), CORBA::ULong(data.size()), 1);

    Interop::Point p;
    p <<= in;
    expect(p.x == -12 && p.y == 2.5 && same(p.label, "point"), "p");
    Interop::Points ps;
    ps <<= in;
    // The second element carries an empty label, so "" must come back as a real empty string, not
    // null.
    expect(ps.length() == 2 && ps[0].x == 1 && ps[0].y == 0.5 && same(ps[0].label, "a") && ps[1].x == 2 &&
               ps[1].y == -1.0 && same(ps[1].label, ""),
           "ps");
    CORBA::String_var s = in.unmarshalString();
    expect(same(s, "hello, peer"), "s");
    Interop::Pick u, other;
    u <<= in;
    expect(u._d() == 1 && u.n() == 42, "u");
    other <<= in;
    // Discriminator 7 names no case of its own, so the value is read through the default branch d.
    expect(other._d() == 7 && other.d() == 3.25, "other (the default branch)");
    Interop::Shade e;
    e <<= in;
    expect(e == Interop::bright, "e");
    CORBA::Double d;
    d <<= in;
    expect(d == -6.125, "d");
    Interop::Row r;
    // The array has no operator of its own here, so its three elements are read one at a time.
    for (int i = 0; i < 3; ++i)
        r[i] <<= in;
    expect(r[0] == 7 && r[1] == -8 && r[2] == 9, "r");
    Interop::Peer_var nil = Interop::Peer::_unmarshalObjRef(in);
    expect(CORBA::is_nil(nil), "nil");

    // The out-values are written in the order the test's plan reads them back: po, pso, the
    // string, uo, eo, dout, then the three array elements.
    cdrEncapsulationStream out;
    Interop::Point po;
    po.x = 99;
    po.y = -0.75;
    po.label = CORBA::string_dup("back");
    po >>= out;
    Interop::Points pso;
    pso.length(1);
    pso[0].x = 3;
    pso[0].y = 1.5;
    pso[0].label = CORBA::string_dup("c");
    pso >>= out;
    out.marshalString("from the peer");
    Interop::Pick uo;
    // Setting the s branch also sets the discriminator; the test expects to read it back as 2.
    uo.s(CORBA::string_dup("union text"));
    uo >>= out;
    Interop::Shade eo = Interop::light;
    eo >>= out;
    CORBA::Double dout = 1e-3;
    dout >>= out;
    Interop::Row ro = {-1, 0, 1};
    for (int i = 0; i < 3; ++i)
        ro[i] >>= out;
    std::ofstream result(argv[2], std::ios::binary);
    result.write(static_cast<const char *>(out.bufPtr()), std::streamsize(out.bufSize()));
    orb->destroy();
    // Returns 1 when writing the file failed; usage errors give 2.
    return result ? 0 : 1;
}
