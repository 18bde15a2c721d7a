# Targets are made from folders, so adding a file never means editing a list.

function(orvane_glob result)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARGN})
    set(${result} ${files} PARENT_SCOPE)
endfunction()

# A precompiled header that other targets borrow. It holds third-party headers only.
function(orvane_add_pch name)
    cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "")
    add_library(${name} OBJECT ${source})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# A library of every source below `folder`: static, or shared where ORVANE_SHARED_LIBRARIES asks.
function(orvane_add_library name folder)
    cmake_parse_arguments(ARG "MOC" "PCH" "PUBLIC;PRIVATE" ${ARGN})
    orvane_glob(sources ${folder}/*.cpp ${folder}/*.h)
    set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp) # CMake wants a source even where a folder has only headers.
    file(CONFIGURE OUTPUT ${anchor} CONTENT "\n")
    if(ORVANE_SHARED_LIBRARIES)
        add_library(${name} SHARED ${sources} ${anchor})
    else()
        add_library(${name} STATIC ${sources} ${anchor})
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH})
    set_target_properties(${name} PROPERTIES AUTOMOC ${ARG_MOC} AUTOGEN_ORIGIN_DEPENDS OFF)
endfunction()

set(ORVANE_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <coroutine> <deque> <expected> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <ranges> <set> <span> <stop_token> <string> <thread>
    <unordered_map> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
set(ORVANE_QT_HEADERS
    <QAction> <QApplication> <QBoxLayout> <QDialog> <QKeyEvent> <QLabel> <QLineEdit> <QListView> <QMenu> <QPainter>
    <QPointer> <QPushButton> <QStyledItemDelegate> <QTimer> <QWidget>)
