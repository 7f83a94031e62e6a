# The resource handlers' base and the values they read from requests, a library of the servers'
# layer apart from this folder's camera-type formats (which the device libraries read).
qn_library(NAME base SOURCES BaseCrud.cpp RequestValues.cpp
           DEPS qn_httpserver_common qn_httpserver_responder Boost::boost)
# The web front end: the archive unpacked with POCO Zip and the files served from memory.
qn_library(NAME files SOURCES FileResponder.cpp WebArchive.cpp
           DEPS qn_httpserver_crud_base qn_container qn_util PRIVATE_DEPS Poco::Zip Poco::Foundation)
# The PTZ command names and the reply text of the cameras found on the network, on their own for
# their fuzz targets: the model vocabulary and Boost's property tree only.
qn_library(NAME control SOURCES PtzCommands.cpp AutodetectReply.cpp DEPS qn_container qn_util Boost::boost)
# The handlers over the recorder's interfaces (camera status, recording info, PTZ and presets,
# motion areas, autodetected cameras) and the camera access test that every handler taking a
# camera id applies.
qn_library(NAME recorder
           SOURCES CameraAccess.cpp CameraStatusCRUD.cpp RecInfoCRUD.cpp PtzCRUD.cpp MotionPolygonsCRUD.cpp
                   AutodetectCameras.cpp
           DEPS qn_httpserver_crud_base qn_httpserver_crud_control qn_recorder qn_network_client_urlloader
                qn_container qn_util Boost::boost)
# The stored events: the lists, the user event and the thumbnails.
qn_library(NAME events SOURCES EventsCRUD.cpp
           DEPS qn_httpserver_crud_recorder qn_httpserver_crud_base qn_recorder qn_container qn_util Boost::boost)
# The configuration resources: users, schedules, storage locations, space used and the system.
qn_library(NAME config SOURCES UsersCRUD.cpp Schedule.cpp Storage.cpp SystemInfo.cpp
           DEPS qn_httpserver_crud_recorder qn_httpserver_crud_base qn_recorder qn_container qn_util Boost::boost
           PRIVATE_DEPS qnos_linux)
# The cameras and the camera types: JSON of the model's cameras and the camera-type descriptions.
qn_library(NAME devices SOURCES DevicesCRUD.cpp CameraTypesCRUD.cpp
           DEPS qn_httpserver_crud_recorder qn_httpserver_crud_base qn_httpserver_crud qn_recorder qn_devices
                qn_container qn_util
           PRIVATE_DEPS qn_network_client_urlloader Boost::boost)
# The notification resources: the FTP and mail accounts, the FTP upload history, the test mail and
# the push subscriptions.
qn_library(NAME notify SOURCES AccountCRUD.cpp SubscribeAPNS.cpp
           DEPS qn_httpserver_crud_base qn_recorder qn_network_mail qn_network_ftp qn_server_apns qn_container
                qn_codecs_video qn_util Boost::boost)
# The site maps and their pictures, with the parser of the picture upload.
qn_library(NAME maps SOURCES MapCRUD.cpp MapUpload.cpp
           DEPS qn_httpserver_crud_base qn_recorder_core qn_container qn_util)
# The cloud link's resources: token, link window, camera plans, upload history and pairing.
qn_library(NAME cloud SOURCES CloudCRUD.cpp PairingCRUD.cpp
           DEPS qn_httpserver_crud_recorder qn_httpserver_crud_base qn_recorder qn_container qn_util Boost::boost)
# Live video streams and live pictures, the latter scaled on the handler's own worker thread.
qn_library(NAME live SOURCES LiveVideoCRUD.cpp LiveImagesCRUD.cpp
           DEPS qn_httpserver_crud_base qn_httpserver_crud_recorder qn_httpserver_streamers qn_recorder
           qn_codecs_video qn_util Boost::boost)
# Recorded video played back as paced media streams, and the removal of recordings.
qn_library(NAME playback SOURCES RecVideoPullCRUD.cpp
           DEPS qn_httpserver_crud_base qn_httpserver_crud_recorder qn_httpserver_streamers_pull qn_recorder
                qn_util Boost::boost)
# Recorded pictures and exports: series of references read on the handlers' reader threads.
qn_library(NAME recorded SOURCES RecImageCRUD.cpp VideoExportCRUD.cpp RecordedWindow.cpp
           DEPS qn_httpserver_crud_base qn_httpserver_crud_recorder qn_httpserver_streamers qn_recorder_playback
                qn_codecs_video qn_util Boost::boost
           PRIVATE_DEPS qn_recorder_outputstreams)
