"""The snapshot's walk against the browser's exported tree on random
documents (tests/support/snapshot_fuzz.py): on the documents of fixed seeds
the two routes give the same text in both outlines, and so they do on the
small pages where they once differed; a seed gives one document, and a
difference is minimized to the part that shows it."""

import pathlib
import sys

import pytest

from conftest import launch_command, release, run

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import snapshot_fuzz  # noqa: E402

# The documents of seeds 0 to DOCUMENTS - 1 are checked.
DOCUMENTS = 300

# Pages where the routes differed, minimized by the harness.
FOUND = {
    "content outside the body": "<body><script>document.documentElement.append(Object.assign("
                                "document.createElement('a'), {href: '/out', textContent: 'Out link'}))</script>",
    "a link in a head laid out": "<style>head { display: block }</style><script>document.head.append(Object.assign("
                                 "document.createElement('a'), {href: '/h', textContent: 'Head link'}))</script>",
    "text beside the body": "<body><script>document.documentElement.insertBefore(document.createTextNode("
                            "'Out text'), document.head)</script>",
    "a numbered item after one of a value": "<ol><li value=5></li><li></li></ol>",
    "an empty caption": "<table><caption></caption></table>",
    "a required button": "<input type=reset required><input type=submit required><input type=button value=B required>",
    "a button in a label": "<label><button></button>Named</label>",
    "a line break in a role": "<br role=button>",
    "quotes beside a block": "<q></q><h5></h5>",
    "generated text beside a block": "<style>.b::before { content: 'Block'; display: block }</style>"
                                     "<kbd class=b></kbd><form></form>",
    "generated image after a block": "<style>.i::before { content: url(/none.png) }</style><h2></h2><a class=i></a>",
    "a checkable menu item without a state": "<table><td role=menuitemcheckbox></td></table>"
                                             "<p role=menuitemradio>R</p>",
    "a disabling container": "<ol aria-disabled=true><button></button></ol>",
    "a hidden float": "<ul style='visibility: hidden; float: left'><li>a</li></ul>end.",
    "a part of a picture described": "<svg><circle aria-describedby=a></circle></svg>",
    "a region and a form without names": "<h4 role=region>k</h4><h1 role=form>quick</h1>",
    "hidden items of a list": "<div><ul style='visibility: hidden'><li>i</li><li>j</li></ul>B</div>",
    "hidden generated text in a link": "<style>.g::after { content: 'G' }</style><div><span style='visibility: "
                                       "hidden'><a href=/a><span class=g></span></a></span></div>",
    "a hidden field": "<span style='visibility: hidden'><input></span>end.",
    "a hidden meter": "<time style='visibility: collapse'><meter></meter></time>end.",
    "generated content on an image of no text": "<style>.c::after { content: 'X' }</style>a<img alt='' class=c>",
    "a named image of no text": "<img alt='' aria-label=Label><img alt='' title=Title>",
    "a line break laid out as a block": "a<input><br style='visibility: hidden; display: grid'>",
    "a role on content not laid out": "<meter role=menuitem>quick</meter><progress role=button>p</progress>"
                                      "<video role=button>v</video><object role=button>o</object>",
    "parts of a line in a language": "line<u lang=ja></u><div>a<span lang=en>b</span>c<a lang=fr>d</a></div>",
    "roles on fields": "<input role=region><input type=checkbox role=switch><input role=button value=x>"
                       "<textarea role=region></textarea><button role=region>b</button>",
    "a disclosure not laid out": "<ul hidden><details></details><bdi style='overflow: scroll'></bdi></ul>quick",
    "elements of a language not laid out": "<div style='display: none'><span lang=ja></span></div>quick"
                                           "<div>a<span style='visibility: hidden' lang=ja>x</span>b</div>",
    "a role of an image": "<section role=img></section>",
    "a section with a title": "<section title=\u6807\u9898></section><section title=''><a href=/a>a</a></section>",
    "a placeholder on a box": "<input type=checkbox placeholder=Who>",
    "anchors without a link": "<div><a class=x>x</a>Alpha</div><a></a>Beta",
    "a clickable part of a picture": "<svg><circle r=\"5\" onclick=\"1\"></circle></svg>",
    "a list item in a list of another role": "<ul role=\"menuitem\"><li></li></ul>",
    "a listening anchor without a link": "<p><a onclick=1>Alpha</a> <a href=/a>a</a></p>",
    "a part of a line laid out as a block": "<h2>Alpha <small style='position: absolute'><a href=/a>a</a></small>"
                                            "</h2><div id=a><h3>end.</h3></div>",
}

pytestmark = pytest.mark.fuzz


class Engine:
    """The browser's commands as the harness sends them: a failed one raises."""

    def __init__(self, browser):
        self.browser = browser

    def run(self, action, **keys):
        reply = run(self.browser, {"action": action, **keys})
        if not reply["success"]:
            raise RuntimeError(f"{action}: {reply.get('error')}")
        return reply.get("data")


@pytest.fixture(scope="module")
def harness(native):
    browser = native.NativeBrowser()
    assert run(browser, launch_command())["success"]
    served = snapshot_fuzz.Harness(Engine(browser))
    yield served
    served.close()
    release(browser)


def shown(findings):
    return "\n\n".join(f"seed {f.seed}, {f.mode}:\n{f.page}\n" + "\n".join(f.diff) for f in findings)


def test_the_routes_give_one_text_on_the_documents_of_fixed_seeds(harness):
    report = snapshot_fuzz.run(harness, range(DOCUMENTS))
    assert not report.findings, shown(report.findings)
    assert not report.failures
    # The walk takes documents in both outlines: it is what is compared.
    assert min(report.taken[mode] for mode in snapshot_fuzz.MODES_KEYS) > DOCUMENTS // 10, report.taken


@pytest.mark.parametrize("page", FOUND.values(), ids=FOUND.keys())
def test_the_routes_give_one_text_where_they_differed(harness, page):
    verdict = harness.check("<!doctype html><title>Found</title>" + page)
    assert verdict.failed is None
    assert verdict.diffs == {mode: [] for mode in snapshot_fuzz.MODES_KEYS}


def test_a_seed_gives_one_document():
    pages = [snapshot_fuzz.document(seed).html() for seed in (5, 5, 6)]
    assert pages[0] == pages[1] != pages[2]


# A difference that a construct shows, wherever it stands, minimizes to a
# small page without which it is gone: one step smaller shows it no more.
@pytest.mark.parametrize("shows", ["<q", "aria-hidden", "counter(list-item)", "Out button",
                                   "\u0645\u0631\u062d\u0628\u0627"])
def test_a_difference_is_minimized_to_what_shows_it(shows):
    seed = next(s for s in range(10000) if shows in snapshot_fuzz.document(s).html())
    small = snapshot_fuzz.minimize(snapshot_fuzz.document(seed), lambda d: shows in d.html(), steps=100000)
    assert shows in small.html()
    assert not any(shows in smaller.html() for smaller in snapshot_fuzz.reductions(small)), small.html()
    assert len(small.html()) < 300, small.html()
