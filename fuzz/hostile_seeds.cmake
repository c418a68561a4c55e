# Writes the hostile seeds that are too big to commit: deep nesting and thousands of
# distinct tags, each a page (or record) that once crashed or hung the core.
# Usage: cmake -DOUT=<dir> -P hostile_seeds.cmake; files go to <dir>/<target>/.
if(NOT OUT)
    message(FATAL_ERROR "usage: cmake -DOUT=<dir> -P hostile_seeds.cmake")
endif()
foreach(target chapter toc records selector)
    file(MAKE_DIRECTORY ${OUT}/${target})
endforeach()

set(head "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>\n")
set(content "${head}<div id=\"content\">")

# Writes prefix, then `count` copies of the pattern with @N@ running from 1, then suffix.
# Appended in chunks: CMake copies a variable on every append.
function(numbered file prefix pattern count suffix)
    file(WRITE ${file} "${prefix}")
    set(n 1)
    while(n LESS_EQUAL count)
        set(chunk "")
        math(EXPR last "${n} + 999")
        if(last GREATER count)
            set(last ${count})
        endif()
        foreach(i RANGE ${n} ${last})
            string(REPLACE "@N@" "${i}" piece "${pattern}")
            string(APPEND chunk "${piece}")
        endforeach()
        file(APPEND ${file} "${chunk}")
        math(EXPR n "${last} + 1")
    endwhile()
    file(APPEND ${file} "${suffix}")
endfunction()

# Chapter pages: the content element holds the hostile markup.
string(REPEAT "<span>" 70000 spans)
file(WRITE ${OUT}/chapter/nested_span_70k.html "${content}${spans}deep text</div></body></html>\n")
string(REPEAT "<div>" 100000 divs)
# The HTML library alone takes seconds over this one (its scope checks walk the open stack).
file(WRITE ${OUT}/chapter/nested_div_100k.html "${content}${divs}deep text</div></body></html>\n")
numbered(${OUT}/chapter/distinct_tags_20k.html "${content}" "<t@N@></t@N@>" 20000
         "tail text</div></body></html>\n")
numbered(${OUT}/chapter/nested_i_attr_60k.html "${content}" "<i a=@N@>" 60000
         "deep text</div></body></html>\n")

# Table-of-contents pages.
string(REPEAT "<span>" 400000 spans)
file(WRITE ${OUT}/toc/nested_span_400k.html "${spans}<dd><a href=1.html>t</a></dd>")

# A failure record with very long lines: a title, an address and a run of digits.
string(REPEAT "长" 70000 title)
string(REPEAT "a/" 250000 address)
string(REPEAT "7" 100000 digits)
file(WRITE ${OUT}/records/long_lines.log
     "dirURL=http://127.0.0.1/${address}\ncode=utf-8\n\n0001name=0001 ${title}\n0001URL=${address}.html\n\n${digits}name=${digits} x\n${digits}URL=1.html\n\n")

# Selectors: a megabyte of selector, and the most compounds over 100,000 elements.
string(REPEAT "a" 1048576 long_selector)
file(WRITE ${OUT}/selector/long_1mb.txt "${long_selector}\n<a>x</a>")
string(REPEAT "* " 32 stars)
string(REPEAT "<span>x</span>" 100000 spans)
file(WRITE ${OUT}/selector/stars_32_spans_100k.txt "${stars}\n<body>${spans}</body>")
string(REPEAT "* " 50 stars)
file(WRITE ${OUT}/selector/stars_50_spans_100k.txt "${stars}\n<body>${spans}</body>")

file(WRITE ${OUT}/stamp "")
